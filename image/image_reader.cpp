#include "image/image_reader.h"

ImageReader gImageReader;

namespace {

constexpr int kEsc = 0x1B;

// The framing the image's first two bytes select, or -1.
int SelectFraming(int first, int second) {
  if (first == ':' && second == '0') return FRAMING_HEX_TEXT;
  if (first == kEsc && second == ':') return FRAMING_HEX_BINARY;
  if (first == 'S' && second == '0') return FRAMING_SREC_TEXT;
  if (first == kEsc && second == 'S') return FRAMING_SREC_BINARY;
  return -1;
}

// Walks one record in a framing fixed at compile time, so the per-byte loop carries no framing
// test. Works on local copies of the reader's fields and stores them back on the way out.
template <bool kBinary, int kLeader>
int ScanRecord(std::uint8_t* record, std::int32_t* recordLength) {
  ImageReader& r = gImageReader;
  const std::uint8_t* const bytes = r.image->bytes;
  const std::uint32_t length = r.length;
  std::uint32_t position = r.position;
  int current = r.current;
  int next = r.next;
  bool escapePending = r.escapePending;
  bool leaderPending = r.leaderPending;
  std::int32_t count = 0;
  int result;

  for (;;) {
    if (current == -1) {
      record[count] = 0;
      *recordLength = count;
      result = RECORD_LAST;
      break;
    }
    bool store = true;
    bool end = false;
    if constexpr (kBinary) {
      if (escapePending) {
        // The byte after a stored ESC is data whatever it is, a leader letter included.
        escapePending = false;
      } else if (current == kEsc) {
        if (next == kLeader) {
          end = !leaderPending;
          leaderPending = false;
        }
        escapePending = !end;
      }
    } else {
      if (current == kLeader) {
        end = !leaderPending;
        leaderPending = false;
      } else if (current < 0x20) {
        store = false;  // line ends and other control bytes between text records
      }
    }
    if (end) {
      record[count] = 0;
      *recordLength = count;
      result = RECORD_OK;
      break;
    }
    if (store) record[count++] = static_cast<std::uint8_t>(current);

    current = next;
    next = position < length ? bytes[position++] : -1;
    if (count > RECORD_MAX_LENGTH) {
      *recordLength = 0;
      result = RECORD_TOO_LONG;
      break;
    }
  }

  r.position = position;
  r.current = current;
  r.next = next;
  r.escapePending = escapePending;
  r.leaderPending = leaderPending;
  return result;
}

}  // namespace

int OpenImage(const FirmwareImage* image) {
  gImageReader.image = image;
  gImageReader.length = image != nullptr ? image->byteLength : 0;
  gImageReader.position = 0;
  gImageReader.escapePending = false;
  gImageReader.primed = false;
  return 0;
}

int ReadRecord(std::uint8_t* record, std::int32_t* recordLength) {
  ImageReader& r = gImageReader;
  if (r.image == nullptr) return RECORD_NOT_OPEN;
  r.leaderPending = true;

  if (!r.primed) {
    // An image of fewer than two bytes has no framing pair: refuse it without reading.
    if (r.length < 2 || r.image->bytes == nullptr) {
      *recordLength = 0;
      return RECORD_BAD_START;
    }
    r.current = r.image->bytes[0];
    r.next = r.image->bytes[1];
    r.position = 2;
    r.primed = true;
    const int framing = SelectFraming(r.current, r.next);
    if (framing < 0) {
      *recordLength = 0;
      return RECORD_BAD_START;
    }
    r.framing = framing;
    r.escapePending = false;
  }

  switch (r.framing) {
    case FRAMING_HEX_TEXT:
      return ScanRecord<false, ':'>(record, recordLength);
    case FRAMING_HEX_BINARY:
      return ScanRecord<true, ':'>(record, recordLength);
    case FRAMING_SREC_TEXT:
      return ScanRecord<false, 'S'>(record, recordLength);
    case FRAMING_SREC_BINARY:
      return ScanRecord<true, 'S'>(record, recordLength);
    default:
      if (r.current == -1) {
        // Past the end the record is empty whatever the framing.
        record[0] = 0;
        *recordLength = 0;
        return RECORD_LAST;
      }
      *recordLength = 0;
      return RECORD_BAD_FRAMING;
  }
}

int CloseImage() {
  if (gImageReader.image == nullptr) return RECORD_NOT_OPEN;
  gImageReader.image = nullptr;
  return 0;
}

bool IsImageOpen() {
  return gImageReader.image != nullptr;
}

void MarkImageClosed() {
  gImageReader.image = nullptr;
}
