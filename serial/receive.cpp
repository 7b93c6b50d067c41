/*
 * Moves received bytes from the driver into a ring and hands them out singly or as lines, while
 * writes go straight to the driver. The ring is filled only when a read or RxCount calls
 * PollReceive, so a caller that stops asking leaves the bytes in the driver. Both timed reads
 * restart the one shared timer, which ends any measurement a caller had begun with StartTimer.
 */
#include "serial/receive.h"

#include "serial/clock.h"
#include "serial/com_port.h"

namespace {

constexpr std::uint32_t kRingMask = RX_RING_SIZE - 1;
static_assert((RX_RING_SIZE & (RX_RING_SIZE - 1)) == 0, "the ring indices wrap by masking");

std::uint8_t gRing[RX_RING_SIZE];
std::uint32_t gReadIndex = 0;
std::uint32_t gWriteIndex = 0;
std::uint32_t gTimerStart = 0;

// Unsigned subtraction and the mask keep the count right after the write index wraps: write 2 and
// read 4094 give 4.
std::uint32_t RingCount() {
  return (gWriteIndex - gReadIndex) & kRingMask;
}

// One slot always stays free so that full and empty differ.
std::uint32_t RingRoom() {
  return RX_RING_SIZE - 1 - RingCount();
}

}  // namespace

void PollReceive() {
  const LineHandle line = ComPortHandle();
  if (line == LINE_INVALID) return;
  std::uint32_t errors = 0;
  std::uint32_t queued = 0;
  if (!LineClearError(line, &errors, &queued) || queued == 0) return;

  std::uint32_t want = queued < RX_POLL_MAX ? queued : RX_POLL_MAX;
  // Take only what the ring can hold; the rest waits in the driver for a later poll, so nothing
  // unread is ever overwritten. A poll with a line error drops its bytes, so room does not matter.
  if (errors == 0 && want > RingRoom()) want = RingRoom();
  if (want == 0) return;

  std::uint8_t bytes[RX_POLL_MAX];
  // The read happens even after a line error, so that the bytes of that poll leave the driver and
  // the next poll does not take them as good.
  const int got = LineRead(line, bytes, static_cast<int>(want));
  if (errors != 0 || got <= 0) return;
  const std::uint32_t count =
      static_cast<std::uint32_t>(got) < want ? static_cast<std::uint32_t>(got) : want;
  for (std::uint32_t i = 0; i < count; ++i) {
    gRing[gWriteIndex] = bytes[i];
    gWriteIndex = (gWriteIndex + 1) & kRingMask;
  }
}

int RxCount() {
  PollReceive();
  return static_cast<int>(RingCount());
}

int RxGetByte() {
  PollReceive();
  if (gReadIndex == gWriteIndex) return -1;
  const int byte = gRing[gReadIndex];
  gReadIndex = (gReadIndex + 1) & kRingMask;
  return byte;
}

// Polls once before looking at the time, so a queued byte is returned even when `ms` is 0.
int ReadByteTimed(std::uint32_t ms) {
  StartTimer();
  int byte = RxGetByte();
  while (byte < 0) {
    const std::uint32_t elapsed = ElapsedMs();
    if (elapsed >= ms) return -1;
    LineWaitForInput(ComPortHandle(), ms - elapsed);
    byte = RxGetByte();
  }
  return byte;
}

// The limit covers the whole line, not the gap between bytes. With capacity 4, "ABCDEF\n" comes
// back as "ABCD" (returns 5) and then "EF\n" (returns 4).
int ReadLineTimed(char* buffer, std::int32_t capacity, std::uint32_t ms) {
  if (buffer == nullptr || capacity < 1) return -1;
  buffer[0] = '\0';
  std::int32_t stored = 0;
  StartTimer();
  for (std::uint32_t elapsed = ElapsedMs(); elapsed < ms; elapsed = ElapsedMs()) {
    const int byte = RxGetByte();
    if (byte < 0) {
      LineWaitForInput(ComPortHandle(), ms - elapsed);
      continue;
    }
    buffer[stored++] = static_cast<char>(byte);
    if (byte == '\n' || stored == capacity) {
      buffer[stored] = '\0';
      return stored + 1;
    }
  }
  return -1;
}

int WriteByte(std::uint8_t byte) {
  const LineHandle line = ComPortHandle();
  if (line == LINE_INVALID) return WRITE_FAILED;
  return LineWrite(line, &byte, 1) == 1 ? WRITE_OK : WRITE_FAILED;
}

int WriteText(const char* text) {
  std::int32_t length = 0;
  if (text != nullptr) {
    while (text[length] != '\0') ++length;
  }
  return WriteBytes(reinterpret_cast<const std::uint8_t*>(text), length);
}

// Null data or a zero count writes nothing but still flushes.
int WriteBytes(const std::uint8_t* data, std::int32_t count) {
  const LineHandle line = ComPortHandle();
  if (line == LINE_INVALID) return WRITE_FAILED;
  if (data != nullptr && count > 0 && LineWrite(line, data, count) != count) return WRITE_FAILED;
  return LineFlush(line) ? WRITE_OK : WRITE_NOT_FLUSHED;
}

void StartTimer() {
  gTimerStart = ClockTickMs();
}

// Unsigned subtraction holds across a wrap of the tick count: start 0xFFFFFFF0 and now 0x10 give
// 32 ms.
std::uint32_t ElapsedMs() {
  return ClockTickMs() - gTimerStart;
}

void ClearReceiveRing() {
  for (std::uint8_t& byte : gRing) byte = 0;
  gReadIndex = 0;
  gWriteIndex = 0;
}
