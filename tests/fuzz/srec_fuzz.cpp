// libFuzzer target for the S-record library: any bytes as a file's content. Besides the
// sanitizers' own findings, an accepted file must come out as a record stream that the run's own
// record reader walks record by record, with the line formed for each record being the file's
// line in upper case, and no record longer than the reader takes unless long records are allowed.
// Its records must also be in an order the device takes, under strict and lenient rules alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_reader.h"
#include "image/record_line.h"
#include "srec/srec_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The file's non-empty lines, CR LF or LF removed, hex digits in upper case.
std::vector<std::string> ExpectedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    for (char& c : line)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    lines.push_back(line + "\r\n");
  }
  return lines;
}

int HexByte(const std::string& line, std::size_t at) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  return digit(line[at]) * 16 + digit(line[at + 1]);
}

// Written apart from the library: the termination record (S7..S9) comes last and only once,
// count records (S5/S6) hold the data records (S1..S3) before them in the width of their field,
// and neither kind carries data bytes.
void CheckRecordOrder(const std::vector<std::string>& lines) {
  constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  std::uint32_t dataRecords = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int type = line[1] - '0';
    const bool count = type == 5 || type == 6;
    const bool termination = type >= 7;
    Check(termination == (i + 1 == lines.size()));
    if (count || termination) Check(HexByte(line, 2) == kAddressBytes[type] + 1);
    if (count) {
      std::uint32_t value = 0;
      for (int b = 0; b < kAddressBytes[type]; ++b)
        value = (value << 8) | static_cast<std::uint32_t>(HexByte(line, 4 + 2 * b));
      Check(value == dataRecords % (type == 5 ? 0x10000u : 0x1000000u));
    }
    if (type >= 1 && type <= 3) ++dataRecords;
  }
}

void CheckAccepted(std::string_view text, const srec::FramedImage& framed, bool longAllowed) {
  const std::vector<std::string> lines = ExpectedLines(text);
  CheckRecordOrder(lines);
  Check(framed.recordCount > 0);
  Check(static_cast<std::size_t>(framed.recordCount) == lines.size());
  Check(framed.bytes.size() >= 3 && framed.bytes[0] == 0x1B && framed.bytes[1] == 'S');

  const FirmwareImage image{static_cast<std::uint32_t>(framed.bytes.size()), framed.recordCount, 0,
                            0u, framed.bytes.data()};
  OpenImage(&image);
  std::uint8_t record[RECORD_BUFFER_SIZE];
  char line[RECORD_BUFFER_SIZE];
  for (std::size_t i = 0;; ++i) {
    std::int32_t length = 0;
    const int result = ReadRecord(record, &length);
    if (result == RECORD_TOO_LONG) {
      Check(longAllowed);
      break;
    }
    Check(result == RECORD_OK || result == RECORD_LAST);
    Check(i < lines.size());
    const std::uint8_t* sent = nullptr;
    const int count = FormRecordLine(record, length, gImageReader.framing, line, &sent);
    Check(std::string_view(reinterpret_cast<const char*>(sent), count) == lines[i]);
    if (result == RECORD_LAST) {
      Check(i + 1 == lines.size());
      break;
    }
  }
  CloseImage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const srec::Conversion strict = srec::ConvertText(text);
  if (!strict.fault)
    CheckAccepted(text, strict.image, false);
  else
    Check(strict.fault->line >= 1 && !strict.fault->reason.empty());

  srec::Rules lenient;
  lenient.allowBadChecksums = true;
  lenient.allowLongRecords = true;
  const srec::Conversion loose = srec::ConvertText(text, lenient);
  // What the strict rules take, the lenient ones take the same way.
  if (!strict.fault) Check(!loose.fault && loose.image.bytes == strict.image.bytes);
  if (!loose.fault) CheckAccepted(text, loose.image, true);
  return 0;
}
