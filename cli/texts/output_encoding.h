// The texts are UTF-8 inside the program. Under a locale with another encoding (ja_JP.eucJP,
// ja_JP.SJIS) they are converted on their way out: stdout and stderr are replaced by streams that
// convert with iconv, so every printf of the front end goes out in the locale's encoding. Bytes
// the terminal's owner writes to a descriptor directly are converted beforehand.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// From now on `stream` (stdout or stderr) converts UTF-8 into `iconvName`. False, and the stream
// unchanged, when there is no such converter.
bool ConvertStream(std::FILE** stream, const std::string& iconvName);

// `utf8` in the encoding the streams were given (unchanged when none was): for bytes that do not go
// through a stream. A character the encoding lacks becomes '?'.
std::string ForOutput(const std::string& utf8);

// The converter, alone: UTF-8 in (in any pieces; a character split between two pieces is kept
// until its rest comes), the target encoding out.
class Utf8Converter {
 public:
  explicit Utf8Converter(const std::string& iconvName);
  ~Utf8Converter();
  Utf8Converter(const Utf8Converter&) = delete;
  Utf8Converter& operator=(const Utf8Converter&) = delete;

  bool Usable() const;
  // The converted bytes of `piece` and of what an earlier piece left unfinished.
  std::string Convert(const char* piece, std::size_t size);
  // The bytes of a character cut off at the end of what came so far, kept for its rest.
  std::size_t Unfinished() const { return pending_.size(); }

 private:
  void* cd_;
  std::string pending_;  // the start of a character whose rest has not come yet
};

}  // namespace cli
