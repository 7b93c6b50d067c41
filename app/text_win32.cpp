#include "app/text_win32.h"

int WideFromText(const char* text, wchar_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  out[0] = L'\0';
  if (text == nullptr) return 0;
  int bytes = lstrlenA(text);
  // Shorter inputs until the units fit; a cut never splits a double-byte character, as only
  // whole characters are dropped from the end.
  while (bytes > 0) {
    const int units = MultiByteToWideChar(kTextCodePage, 0, text, bytes, out, capacity - 1);
    if (units > 0) {
      out[units] = L'\0';
      return units;
    }
    bytes = static_cast<int>(CharPrevExA(static_cast<WORD>(kTextCodePage), text, text + bytes, 0) -
                             text);
  }
  return 0;
}

int TextFromWide(const wchar_t* text, int length, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  out[0] = '\0';
  if (text == nullptr) return 0;
  while (length > 0) {
    const int bytes =
        WideCharToMultiByte(kTextCodePage, 0, text, length, out, capacity - 1, nullptr, nullptr);
    if (bytes > 0) {
      out[bytes] = '\0';
      return bytes;
    }
    --length;
  }
  return 0;
}
