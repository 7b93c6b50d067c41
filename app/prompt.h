// The download prompt's text: portable, so the version formatting is tested natively.
#pragma once

#include <cstdint>

// Formats `format` (string 100: "%s", then "%d.%02d") with the product name and the version
// (times 100) as major.minor: 110 reads 1.10, 5 reads 0.05. Always NUL-terminates within
// `capacity`; returns the length written, or -1 when the format fails.
int FormatDownloadPrompt(char* out, int capacity, const char* format, const char* productName,
                         std::int32_t version);
