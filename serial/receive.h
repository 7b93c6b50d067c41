// The 4096-byte receive ring fed by polling the driver, timed byte and line reads, writes, and the
// one shared millisecond timer.
#pragma once

#include <cstdint>

constexpr int RX_RING_SIZE = 4096;
constexpr int RX_POLL_MAX = 100;

void PollReceive();
int RxCount();    // unread bytes after one poll, 0..4095
int RxGetByte();  // next byte 0..255 after one poll, -1 when the ring is empty
int ReadByteTimed(std::uint32_t ms);
// Reads one line ending in LF: stores at most `capacity` bytes and a NUL (buffer holds
// capacity + 1); returns the bytes stored with the NUL counted, or -1 on a time-out.
int ReadLineTimed(char* buffer, std::int32_t capacity, std::uint32_t ms);
// Write results: only WRITE_OK lets a caller go on, since the device may have missing or
// damaged bytes after either failure.
constexpr int WRITE_OK = 0;            // every byte taken (and flushed, where the call flushes)
constexpr int WRITE_FAILED = -1;       // a short count or a write error, or no port
constexpr int WRITE_NOT_FLUSHED = -2;  // the flush failed or did not finish in the write time-out
// One byte, not flushed: WRITE_OK or WRITE_FAILED.
int WriteByte(std::uint8_t byte);
// One write of the bytes, then a flush; a failed write is not flushed.
int WriteText(const char* text);
int WriteBytes(const std::uint8_t* data, std::int32_t count);
void StartTimer();
std::uint32_t ElapsedMs();

// Empties the ring (all bytes zeroed, both indices 0); used by ResetComBuffers.
void ClearReceiveRing();
