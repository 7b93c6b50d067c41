// The image the supervisor of --each read and checked, handed to its workers as those very bytes:
// a sealed memfd (no write, no resize, no new seals) that the workers inherit by its number. A
// worker never opens the file again: a pipe could not be read twice, and a file could have changed.
#pragma once

#include <string>

namespace cli {

// A descriptor holding the active image (its converted record stream, record count and version),
// sealed; -1 with errno set when it cannot be made. It is open across exec, for the workers this
// process starts (it starts no other program), and never below 3, so a worker's standard streams
// never take its place.
int ShareActiveImage();

// In a worker: maps the image behind `fd`, makes it the active image and closes `fd`. The reason
// for a refusal, or empty on success. Refused unless the descriptor is sealed against writes and
// resizing, so that the image cannot change while the run reads it.
std::string UseSharedImage(int fd);

}  // namespace cli
