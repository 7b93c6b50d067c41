// String table for the portable build, from the same list the resource compiler reads.
#include "common/string_table.h"

#include "device_access.h"

namespace {

struct StringEntry {
  int id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
#define Q57_STRING(id, text) {id, text},
#include "res/strings.inc"
#undef Q57_STRING
};

}  // namespace

int LoadText(int id, char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  for (const StringEntry& entry : kStrings) {
    if (entry.id != id) continue;
    int length = 0;
    while (entry.text[length] != '\0' && length < capacity - 1) {
      buffer[length] = entry.text[length];
      ++length;
    }
    buffer[length] = '\0';
    return length;
  }
  return 0;
}
