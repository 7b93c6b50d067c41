#include "image/record_line.h"

#include "common/shared_buffers.h"
#include "image/image_reader.h"
#include "serial/receive.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kDigits[] = "0123456789ABCDEF";  // what HexDigit gives for 0..15

// Spells record bytes [from, length) as hex into `line` at `at`, each ESC ESC pair as one 1B;
// returns the new end.
int SpellUnescaped(const std::uint8_t* record, std::int32_t from, std::int32_t length, char* line,
                   int at) {
  bool escape = false;
  for (std::int32_t i = from; i < length; ++i) {
    const std::uint8_t b = record[i];
    if (b == kEsc && !escape) {
      escape = true;
      continue;
    }
    escape = false;
    line[at++] = kDigits[b >> 4];
    line[at++] = kDigits[b & 0x0F];
  }
  return at;
}

}  // namespace

int HexDigit(int value) {
  if (value >= 0 && value <= 9) return '0' + value;
  if (value >= 10 && value <= 15) return 'A' + (value - 10);
  return -1;
}

int FormRecordLine(std::uint8_t* record, std::int32_t recordLength, int framing, char* line,
                   const std::uint8_t** toSend) {
  // The reader never delivers more than 127 bytes; a longer length must not run the line
  // (256 bytes) past its end.
  if (recordLength < 0) recordLength = 0;
  if (recordLength > RECORD_MAX_LENGTH) recordLength = RECORD_MAX_LENGTH;
  auto* out = reinterpret_cast<const std::uint8_t*>(line);
  int at = 0;

  switch (framing) {
    case FRAMING_SREC_TEXT:
      // Already S-record text: the line end goes onto the record in place, CR alone.
      record[recordLength] = static_cast<std::uint8_t>(kCr);
      record[recordLength + 1] = 0;
      *toSend = record;
      return recordLength + 1;

    case FRAMING_SREC_BINARY:
      line[at++] = 'S';
      // The type byte is a plain value 0..9, never an escape. A shorter record still gets a
      // digit: its third byte is then the reader's terminating NUL, which gives "0".
      line[at++] = static_cast<char>(HexDigit(record[2]) & 0xFF);
      at = SpellUnescaped(record, 3, recordLength, line, at);
      break;

    case FRAMING_HEX_TEXT:
      // Intel HEX text passes through as it stands.
      for (std::int32_t i = 0; i < recordLength; ++i) line[at++] = static_cast<char>(record[i]);
      break;

    case FRAMING_HEX_BINARY:
      // ':' then every byte after the ESC ':' leader in hex: the Intel HEX text line.
      line[at++] = ':';
      at = SpellUnescaped(record, 2, recordLength, line, at);
      break;

    default:
      line[0] = 0;
      *toSend = out;
      return 0;
  }
  line[at++] = kCr;
  line[at++] = kLf;
  line[at] = 0;
  *toSend = out;
  return at;
}

int SendRecordLine(std::uint8_t* record, std::int32_t recordLength) {
  const std::uint8_t* toSend = nullptr;
  const int count =
      FormRecordLine(record, recordLength, gImageReader.framing, gScratchBuffer, &toSend);
  if (count <= 0) return WRITE_OK;
  return WriteBytes(toSend, count);
}
