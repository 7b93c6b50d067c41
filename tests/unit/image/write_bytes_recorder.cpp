/*
 * Puts a fake COM1 under the real serial code and reads back what reached it.
 */
#include "write_bytes_recorder.h"

#include <algorithm>

#include "tests/support/fake_line.h"
#include "serial/com_port.h"

void WriteBytesRecorder::Start() {
  fake::ResetSerial();
  fake::Port("COM1");
  OpenComPort(115200, 0);
}

const std::vector<std::string>& WriteBytesRecorder::Calls() {
  return fake::Port("COM1").writes();
}

int WriteBytesRecorder::Flushes() {
  const auto& calls = fake::Calls();
  // Counts flushes in the whole call log, whatever the port.
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const fake::Call& call) {
    return call.kind == fake::CallKind::kFlush;
  }));
}
