// String table of the Windows build: the resources, in the ANSI code page.
#include <windows.h>

#include "app/shell.h"
#include "common/string_table.h"

int LoadText(int id, char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  const int length = LoadStringA(gInstance, static_cast<UINT>(id), buffer, capacity);
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}
