// Records every WriteBytes call of the code under test, in place of the serial link.
#pragma once

#include <string>
#include <vector>

struct WriteBytesRecorder {
  static std::vector<std::string>& Calls();  // one entry per WriteBytes call, bytes as written
};
