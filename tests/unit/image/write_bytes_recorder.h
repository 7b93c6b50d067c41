// Records the record lines the code under test writes: the real serial write path on a fake
// port, so each line is checked as it leaves WriteBytes (one write, then a flush).
#pragma once

#include <string>
#include <vector>

struct WriteBytesRecorder {
  // Forgets earlier writes and opens a fake COM1 to write on.
  static void Start();
  // One entry per write on the port, bytes as written.
  static const std::vector<std::string>& Calls();
  // Number of flushes of the port so far.
  static int Flushes();
};
