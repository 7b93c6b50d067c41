#include "cli/texts/valid_utf8.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/texts/output_encoding.h"

namespace cli {

std::string ValidUtf8(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return text;
  // A character cut off at the end is what a converter keeps for its rest (iconv tells an
  // incomplete end from a wrong byte).
  Utf8Converter converter("UTF-8");
  converter.Convert(text.data(), text.size());
  const std::string whole = text.substr(0, text.size() - converter.Unfinished());
  // Every other byte that is no UTF-8 becomes U+FFFD, as the log's JSON writer replaces it.
  const std::string encoded =
      nlohmann::json(whole).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(encoded).get<std::string>();
}

}  // namespace cli
