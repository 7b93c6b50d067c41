#include "write_bytes_recorder.h"

#include "serial/receive.h"

std::vector<std::string>& WriteBytesRecorder::Calls() {
  static std::vector<std::string> calls;
  return calls;
}

void WriteBytes(const std::uint8_t* data, std::int32_t count) {
  WriteBytesRecorder::Calls().emplace_back(reinterpret_cast<const char*>(data),
                                           static_cast<std::size_t>(count));
}
