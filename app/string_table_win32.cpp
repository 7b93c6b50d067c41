// String table of the Windows build: the resources, loaded as UTF-16 and handed to the core in
// code page 932 whatever the system's ANSI code page is.
#include <windows.h>

#include "app/shell.h"
#include "app/text_win32.h"
#include "common/string_table.h"

int LoadText(int id, char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  wchar_t text[kWideTextCapacity];
  const int length = LoadStringW(gInstance, static_cast<UINT>(id), text, kWideTextCapacity);
  if (length <= 0) return 0;
  return TextFromWide(text, length, buffer, capacity);
}
