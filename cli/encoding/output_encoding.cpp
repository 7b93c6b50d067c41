#include "cli/encoding/output_encoding.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace cli {
namespace {

const auto kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string gIconvName;  // the streams' encoding; empty: UTF-8, nothing converted

struct StreamCookie {
  explicit StreamCookie(const std::string& iconvName, int descriptor)
      : converter(iconvName), fd(descriptor) {}
  Utf8Converter converter;
  int fd;
};

// The converting streams' cookies. The C library flushes stdout after every static destructor has
// run, so a cookie must outlive them all: it is freed only when its stream is closed, and held
// here until then, since stdout and stderr are never closed.
StreamCookie* gCookies[2] = {};

ssize_t WriteConverted(void* cookie, const char* data, std::size_t size) {
  auto* stream = static_cast<StreamCookie*>(cookie);
  const std::string out = stream->converter.Convert(data, size);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(stream->fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A reader that has gone stops the printing, never the program: the bytes are dropped.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// The bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

int CloseConverted(void* cookie) {
  for (StreamCookie*& held : gCookies) {
    if (held == cookie) held = nullptr;
  }
  delete static_cast<StreamCookie*>(cookie);
  return 0;
}

}  // namespace

Utf8Converter::Utf8Converter(const std::string& iconvName)
    : cd_(iconv_open((iconvName + "//TRANSLIT").c_str(), "UTF-8")) {}

Utf8Converter::~Utf8Converter() {
  if (Usable()) iconv_close(static_cast<iconv_t>(cd_));
}

bool Utf8Converter::Usable() const {
  return static_cast<iconv_t>(cd_) != kNoConverter;
}

std::string Utf8Converter::Convert(const char* piece, std::size_t size) {
  pending_.append(piece, size);
  std::string out;
  if (!Usable()) {
    out.swap(pending_);
    return out;
  }
  char* from = pending_.data();
  std::size_t fromLeft = pending_.size();
  char buffer[1024];
  while (fromLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t result = iconv(static_cast<iconv_t>(cd_), &from, &fromLeft, &to, &toLeft);
    out.append(buffer, sizeof buffer - toLeft);
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) break;  // a character cut off at the end: its rest comes next time
    // A character the encoding lacks, or a byte that is not UTF-8: one '?' for it.
    out += '?';
    const std::size_t skip = std::min(fromLeft, SequenceLength(static_cast<unsigned char>(*from)));
    from += skip;
    fromLeft -= skip;
  }
  pending_.erase(0, pending_.size() - fromLeft);
  return out;
}

bool ConvertStream(std::FILE** stream, const std::string& iconvName) {
  const int fd = fileno(*stream);
  auto cookie = std::make_unique<StreamCookie>(iconvName, fd);
  if (!cookie->converter.Usable()) return false;
  std::fflush(*stream);
  std::FILE* converted = fopencookie(
      cookie.get(), "w", cookie_io_functions_t{nullptr, WriteConverted, nullptr, CloseConverted});
  if (converted == nullptr) return false;
  // Buffered as the C library buffers the stream it replaces.
  const bool errors = *stream == stderr;
  gCookies[errors ? 1 : 0] = cookie.release();
  setvbuf(converted, nullptr, errors ? _IONBF : (isatty(fd) != 0 ? _IOLBF : _IOFBF), BUFSIZ);
  *stream = converted;
  gIconvName = iconvName;
  return true;
}

std::string ForOutput(const std::string& utf8) {
  if (gIconvName.empty()) return utf8;
  Utf8Converter converter(gIconvName);
  return converter.Convert(utf8.data(), utf8.size());
}

}  // namespace cli
