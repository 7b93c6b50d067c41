// AT command exchange: a command with its echo, information line and final "OK" or "ERROR".
#pragma once

#include <cstdint>

constexpr int AT_OK = 0;
constexpr int AT_ERROR = 1;
constexpr int AT_NO_INFO = 2;        // a query answered "OK" without an information line
constexpr int AT_TIMEOUT = -1;       // a reply line was not complete within the time-out
constexpr int AT_WRITE_FAILED = -2;  // the command did not go out whole; no reply was read

constexpr std::uint32_t AT_PAUSE_MS = 50;  // pause after every string-table exchange
// A reply line longer than this arrives as pieces of this many bytes, each taken as a line.
constexpr int AT_LINE_CAPACITY = 127;

int SendCommand(const char* text, std::uint32_t ms);
int QueryCommand(const char* text, char* info, std::uint32_t ms);
int SendStringCommand(int id, std::uint32_t ms);
int QueryStringCommand(int id, char* info, std::uint32_t ms);

int TrimLineEnd(char* text);
void AppendCr(char* text);
int IsBlankLine(const char* line);  // 0 when blank, -1 otherwise
int IsOkLine(const char* line);
int IsErrorLine(const char* line);
