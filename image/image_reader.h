// Walks a FirmwareImage record by record, in any of the four record framings.
#pragma once

#include <cstdint>

#include "image/firmware_image.h"

enum RecordFraming : int {
  FRAMING_HEX_TEXT = 0,     // leader ':'
  FRAMING_HEX_BINARY = 1,   // leader ESC ':'
  FRAMING_SREC_TEXT = 2,    // leader 'S'
  FRAMING_SREC_BINARY = 3,  // leader ESC 'S'
};

constexpr int RECORD_OK = 0;
constexpr int RECORD_LAST = -1;         // the last record, delivered as well
constexpr int RECORD_NOT_OPEN = -2;     // no image attached
constexpr int RECORD_BAD_START = -3;    // the first two bytes select no framing
constexpr int RECORD_TOO_LONG = -5;     // a record reached 128 bytes
constexpr int RECORD_BAD_FRAMING = -6;  // `framing` outside 0..3

constexpr int RECORD_MAX_LENGTH = 127;
constexpr int RECORD_BUFFER_SIZE = 256;

struct ImageReader {
  const FirmwareImage* image;  // nullptr: closed
  std::uint32_t length;
  std::uint32_t position;
  bool primed;
  int current;  // byte under examination, or -1 past the end
  int next;     // the byte after it, or -1
  int framing;
  bool escapePending;
  bool leaderPending;
};

extern ImageReader gImageReader;

int OpenImage(const FirmwareImage* image);
int ReadRecord(std::uint8_t* record, std::int32_t* recordLength);
int CloseImage();

bool IsImageOpen();
// Marks the reader closed without calling CloseImage (process start, start of a run).
void MarkImageClosed();
