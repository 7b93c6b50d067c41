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

enum Outcome { kStore, kDrop, kEnd };

Outcome ExamineText(ImageReader& r, int leader) {
  if (r.current == leader) {
    if (!r.leaderPending) return kEnd;
    r.leaderPending = false;
    return kStore;
  }
  return r.current < 0x20 ? kDrop : kStore;
}

Outcome ExamineBinary(ImageReader& r, int leader) {
  if (r.escapePending) {
    // The byte after a stored ESC is data whatever it is, a leader letter included.
    r.escapePending = false;
    return kStore;
  }
  if (r.current == kEsc) {
    if (r.next == leader) {
      if (!r.leaderPending) return kEnd;
      r.leaderPending = false;
    }
    r.escapePending = true;
  }
  return kStore;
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

  std::int32_t count = 0;
  while (r.current != -1) {
    Outcome outcome;
    switch (r.framing) {
      case FRAMING_HEX_TEXT:
        outcome = ExamineText(r, ':');
        break;
      case FRAMING_SREC_TEXT:
        outcome = ExamineText(r, 'S');
        break;
      case FRAMING_HEX_BINARY:
        outcome = ExamineBinary(r, ':');
        break;
      case FRAMING_SREC_BINARY:
        outcome = ExamineBinary(r, 'S');
        break;
      default:
        *recordLength = 0;
        return RECORD_BAD_FRAMING;
    }
    if (outcome == kEnd) {
      record[count] = 0;
      *recordLength = count;
      return RECORD_OK;
    }
    if (outcome == kStore) record[count++] = static_cast<std::uint8_t>(r.current);

    r.current = r.next;
    r.next = r.position < r.length ? r.image->bytes[r.position++] : -1;
    if (count > RECORD_MAX_LENGTH) {
      *recordLength = 0;
      return RECORD_TOO_LONG;
    }
  }
  record[count] = 0;
  *recordLength = count;
  return RECORD_LAST;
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
