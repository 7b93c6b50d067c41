/*
 * A command is copied into a local buffer, ended with a single CR and written; reply lines are
 * then read until one is exactly OK or ERROR, or a read fails. A query also discards the first
 * line and keeps the first non-blank one after it as its answer. The string-table variants load
 * their command into the shared gTextBuffer first and pause afterwards.
 */
#include "modem/at_command.h"

#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "serial/clock.h"
#include "serial/receive.h"

namespace {

constexpr int kLineBufferSize = AT_LINE_CAPACITY + 1;
constexpr std::int32_t kLineCapacity = AT_LINE_CAPACITY;
// Room for the command, its CR and the terminator.
constexpr int kCommandMax = kLineBufferSize - 2;

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Copies the command into `command` with a single CR. A text longer than the buffer allows is cut
// rather than overrunning it.
void PrepareCommand(const char* text, char* command) {
  int length = 0;
  if (text != nullptr) {
    while (length < kLineBufferSize - 1 && text[length] != '\0') {
      command[length] = text[length];
      ++length;
    }
  }
  command[length] = '\0';
  // At most 126 characters remain, so the CR lands at index 126 at the latest and the terminator
  // at 127, the last byte of the buffer.
  if (TrimLineEnd(command) > kCommandMax) command[kCommandMax] = '\0';
  AppendCr(command);
}

// Reads one reply line and trims it; the read's result (negative on a time-out).
int ReadTrimmedLine(char* line, std::uint32_t ms) {
  const int result = ReadLineTimed(line, kLineCapacity, ms);
  if (result >= 0) TrimLineEnd(line);
  return result;
}

}  // namespace

int TrimLineEnd(char* text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != '\0') ++length;
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, which would
  // strip them as control characters. Trailing spaces stay, since 0x20 is not below the limit.
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 0x20) {
    text[--length] = '\0';
  }
  return length;
}

void AppendCr(char* text) {
  if (text == nullptr) return;
  const int length = TrimLineEnd(text);
  text[length] = '\r';
  text[length + 1] = '\0';
}

int IsBlankLine(const char* line) {
  if (line == nullptr) return 0;
  return (line[0] == '\0' || line[0] == '\n' || line[0] == '\r') ? 0 : -1;
}

int IsOkLine(const char* line) {
  // Each character is tested only after the one before it matched, so a short line is not read
  // past its terminator.
  if (line == nullptr || line[0] != 'O' || line[1] != 'K') return -1;
  return (line[2] == '\0' || IsLineEnd(line[2])) ? 0 : -1;
}

int IsErrorLine(const char* line) {
  if (line == nullptr) return -1;
  const char* word = "ERROR";
  for (int i = 0; i < 5; ++i) {
    if (line[i] != word[i]) return -1;
  }
  return (line[5] == '\0' || IsLineEnd(line[5])) ? 0 : -1;
}

int SendCommand(const char* text, std::uint32_t ms) {
  char command[kLineBufferSize];
  PrepareCommand(text, command);
  if (WriteText(command) != WRITE_OK) return AT_WRITE_FAILED;

  char line[kLineBufferSize];
  // The echo and other unknown lines just lead to the next read. Each read gets the full ms, so it
  // does not bound the whole exchange.
  for (;;) {
    const int result = ReadTrimmedLine(line, ms);
    if (result < 0) return result;
    if (IsBlankLine(line) == 0) continue;
    if (IsOkLine(line) == 0) return AT_OK;
    if (IsErrorLine(line) == 0) return AT_ERROR;
  }
}

int QueryCommand(const char* text, char* info, std::uint32_t ms) {
  char command[kLineBufferSize];
  PrepareCommand(text, command);
  if (WriteText(command) != WRITE_OK) return AT_WRITE_FAILED;

  char line[kLineBufferSize];
  // The first line is taken as the echo, whatever it holds.
  int result = ReadLineTimed(line, kLineCapacity, ms);
  if (result < 0) return result;

  do {
    result = ReadTrimmedLine(line, ms);
    if (result < 0) return result;
  } while (IsBlankLine(line) == 0);
  if (IsErrorLine(line) == 0) return AT_ERROR;
  if (IsOkLine(line) == 0) return AT_NO_INFO;
  // The caller's buffer must hold AT_LINE_CAPACITY + 1 bytes. It is filled before the final result
  // is known, so it can hold text even when the call returns AT_ERROR or a time-out.
  if (info != nullptr) {
    int length = 0;
    while (line[length] != '\0' && !IsLineEnd(line[length])) {
      info[length] = line[length];
      ++length;
    }
    info[length] = '\0';
  }

  for (;;) {
    result = ReadTrimmedLine(line, ms);
    if (result < 0) return result;
    if (IsBlankLine(line) == 0) continue;
    if (IsErrorLine(line) == 0) return AT_ERROR;
    if (IsOkLine(line) == 0) return AT_OK;
  }
}

int SendStringCommand(int id, std::uint32_t ms) {
  LoadText(id, gTextBuffer, TEXT_BUFFER_SIZE);
  const int result = SendCommand(gTextBuffer, ms);
  // The pause follows failed exchanges too.
  ClockSleepMs(AT_PAUSE_MS);
  return result;
}

int QueryStringCommand(int id, char* info, std::uint32_t ms) {
  LoadText(id, gTextBuffer, TEXT_BUFFER_SIZE);
  const int result = QueryCommand(gTextBuffer, info, ms);
  ClockSleepMs(AT_PAUSE_MS);
  return result;
}
