#include "cli/texts/valid_utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// The length of `text` without a character cut off at its end. iconv tells an incomplete
// sequence at the end of its input (EINVAL) from a byte that is wrong wherever it stands (EILSEQ,
// stepped over here: the JSON writer below replaces it).
std::size_t WithoutCutCharacter(const std::string& text) {
  static const iconv_t converter = iconv_open("UTF-8", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return text.size();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string in = text;
  char* from = in.data();
  std::size_t left = in.size();
  char buffer[256];
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(converter, &from, &left, &to, &room) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) return in.size() - left;
    ++from;  // EILSEQ
    --left;
  }
  return text.size();
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return text;
  const std::string whole = text.substr(0, WithoutCutCharacter(text));
  const std::string encoded =
      nlohmann::json(whole).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(encoded).get<std::string>();
}

}  // namespace cli
