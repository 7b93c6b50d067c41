#include "app/prompt.h"

#include <cstdio>

int FormatDownloadPrompt(char* out, int capacity, const char* format, const char* productName,
                         std::int32_t version) {
  if (out == nullptr || capacity <= 0) return -1;
  out[0] = '\0';
  if (format == nullptr || productName == nullptr) return -1;
    // The format is our own string 100; bounded so a long product name can only truncate.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length =
      std::snprintf(out, static_cast<std::size_t>(capacity), format, productName,
                    static_cast<int>(version / 100), static_cast<int>(version % 100));
#pragma GCC diagnostic pop
  if (length < 0) {
    out[0] = '\0';
    return -1;
  }
  return length < capacity ? length : capacity - 1;
}
