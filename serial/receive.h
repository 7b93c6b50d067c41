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
void WriteByte(std::uint8_t byte);
void WriteText(const char* text);
void WriteBytes(const std::uint8_t* data, std::int32_t count);
void StartTimer();
std::uint32_t ElapsedMs();

// Empties the ring (all bytes zeroed, both indices 0); used by ResetComBuffers.
void ClearReceiveRing();
