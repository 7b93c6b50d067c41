#include "srec/srec_file.h"

#include <cstdio>
#include <fstream>

namespace srec {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Address bytes of each record type; 0 marks a type that does not exist (S4).
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", u);
  return text;
}

// What the checks of the records' order need to know of a record.
struct RecordFacts {
  int type = 0;
  std::uint32_t address = 0;  // for S5/S6, the count of data records
  std::size_t dataBytes = 0;  // after the address, checksum excluded
};

bool IsDataRecord(int type) {
  return type >= 1 && type <= 3;
}
bool IsCountRecord(int type) {
  return type == 5 || type == 6;
}
bool IsTerminationRecord(int type) {
  return type >= 7 && type <= 9;
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks one line and appends its framed record to `image`. Returns the reason on failure.
std::string AddRecord(std::string_view line, const Rules& rules, std::vector<std::uint8_t>& image,
                      RecordFacts& facts) {
  if (line.size() < 2 || line[0] != 'S') return "not an S-record line";
  const char typeChar = line[1];
  if (typeChar < '0' || typeChar > '9' || kAddressBytes[typeChar - '0'] == 0)
    return "unknown record type " + Shown(typeChar) + " after 'S'";
  const int type = typeChar - '0';

  for (std::size_t i = 2; i < line.size(); ++i)
    if (HexValue(line[i]) < 0)
      return "non-hex digit " + Shown(line[i]) + " at column " + std::to_string(i + 1);
  const std::size_t digits = line.size() - 2;
  if (digits % 2 != 0) return "odd number of hex digits (" + std::to_string(digits) + ")";
  if (digits == 0) return "record has no count";

  std::vector<std::uint8_t> bytes(digits / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] =
        static_cast<std::uint8_t>(HexValue(line[2 + 2 * i]) * 16 + HexValue(line[3 + 2 * i]));

  const std::size_t count = bytes[0];
  if (count != bytes.size() - 1)
    return "count " + std::to_string(count) + " disagrees with the line, which holds " +
           std::to_string(bytes.size() - 1) + " bytes after it";
  const std::size_t minimum = static_cast<std::size_t>(kAddressBytes[type]) + 1;
  if (count < minimum)
    return "count " + std::to_string(count) + " is too small for an S" + std::to_string(type) +
           " record (at least " + std::to_string(minimum) + ")";

  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const auto expected = static_cast<std::uint8_t>(~sum);
  if (bytes.back() != expected && !rules.allowBadChecksums) {
    char text[64];
    std::snprintf(text, sizeof text, "bad checksum %02X, expected %02X", bytes.back(), expected);
    return text;
  }

  facts.type = type;
  facts.address = 0;
  for (int i = 1; i <= kAddressBytes[type]; ++i) facts.address = (facts.address << 8) | bytes[i];
  facts.dataBytes = count - minimum;
  if ((IsCountRecord(type) || IsTerminationRecord(type)) && facts.dataBytes > 0)
    return "S" + std::to_string(type) + " record carries " +
           Counted(facts.dataBytes, "data byte", "data bytes") +
           "; count and termination records carry none";

  std::size_t framed = 3;
  for (auto b : bytes) framed += (b == kEsc) ? 2 : 1;
  if (framed > kMaxFramedRecordBytes && !rules.allowLongRecords)
    return "record takes " + std::to_string(framed) + " bytes in the image; the limit is " +
           std::to_string(kMaxFramedRecordBytes);

  image.push_back(kEsc);
  image.push_back('S');
  image.push_back(static_cast<std::uint8_t>(type));
  for (auto b : bytes) {
    image.push_back(b);
    if (b == kEsc) image.push_back(kEsc);
  }
  return {};
}

}  // namespace

// Within kMaxFileBytes of text the framed bytes stay below 2^32 and the records below 2^31, so
// the descriptor's fields need no check of their own.
Conversion ConvertText(std::string_view text, const Rules& rules) {
  Conversion result;
  std::size_t lineNumber = 0;
  std::size_t lastRecordLine = 0;
  std::size_t terminationLine = 0;  // 0 until the termination record
  std::uint64_t dataRecords = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    RecordFacts record;
    std::string reason = AddRecord(line, rules, result.image.bytes, record);
    // The device takes the lines in order and takes nothing after the termination record; a count
    // record is compared with the data records before it, in the width of its address field.
    // Appended rather than "S" + ...: gcc 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string type = "S";
    type += std::to_string(record.type);
    if (reason.empty() && terminationLine != 0) {
      reason = IsTerminationRecord(record.type)
                   ? "second termination record (" + type + "); the file already ended on line " +
                         std::to_string(terminationLine)
                   : type + " record after the termination record on line " +
                         std::to_string(terminationLine) + "; nothing may follow it";
    }
    if (reason.empty() && IsCountRecord(record.type)) {
      const std::uint64_t modulus = record.type == 5 ? 0x10000u : 0x1000000u;
      if (record.address != dataRecords % modulus)
        reason = type + " count record holds " + std::to_string(record.address) + ", but " +
                 Counted(dataRecords, "data record comes", "data records come") + " before it";
    }
    if (!reason.empty()) {
      result.fault = Fault{lineNumber, std::move(reason)};
      return result;
    }
    ++result.image.recordCount;
    lastRecordLine = lineNumber;
    if (IsDataRecord(record.type)) ++dataRecords;
    if (IsTerminationRecord(record.type)) terminationLine = lineNumber;
  }
  if (result.image.recordCount == 0)
    result.fault = Fault{lineNumber + 1, "no S-records in the file"};
  else if (terminationLine == 0)
    result.fault = Fault{lastRecordLine,
                         "no termination record (S7, S8 or S9): the file ends after this record, "
                         "and the device needs one as the last record; srec_cat leaves it out "
                         "unless given an execution start address, so add one: srec_cat IN -o OUT "
                         "-execution-start-address=0x..."};
  return result;
}

Conversion ConvertFile(const std::string& path, const Rules& rules) {
  Conversion result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.fault = Fault{0, "cannot open the file"};
    return result;
  }
  // Read by pieces rather than by the size the file claims: a pipe or a device has none.
  std::string text;
  char piece[1 << 16];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      result.fault = Fault{0, "the file holds more than " + std::to_string(kMaxFileBytes >> 20) +
                                  " MiB, more than any firmware image; is it the right file?"};
      return result;
    }
  }
  if (in.bad()) {
    result.fault = Fault{0, "cannot read the file"};
    return result;
  }
  return ConvertText(text, rules);
}

std::string Describe(const std::string& path, const Fault& fault) {
  return path + ":" + std::to_string(fault.line) + ": " + fault.reason;
}

}  // namespace srec
