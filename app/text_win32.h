// The core's texts are code page 932 bytes; the Windows shell shows them as UTF-16, so they read
// the same whatever language Windows is set to.
#pragma once

#include <windows.h>

// The code page of every char text in the program, independent of the system's ANSI code page.
constexpr UINT kTextCodePage = 932;
// Room for any text of the program as UTF-16, its NUL included.
constexpr int kWideTextCapacity = 256;

// Converts the NUL-terminated code page 932 `text` into `out` (always NUL-terminated when
// capacity > 0; a text too long for `out` is cut at a character). Returns the UTF-16 units written.
int WideFromText(const char* text, wchar_t* out, int capacity);
// Converts `length` UTF-16 units into code page 932 bytes in `out`, cut at a character when
// they do not fit, always NUL-terminated when capacity > 0. Returns the bytes written.
int TextFromWide(const wchar_t* text, int length, char* out, int capacity);
