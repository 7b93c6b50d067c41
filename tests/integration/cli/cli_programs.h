// What the front end's integration tests run and compare with, as this test program was built
// (its CMakeLists.txt defines the paths), and what they read back.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli_test {

inline const std::string kCli = Q57_CLI;
inline const std::string kFirmware = Q57_FIRMWARE_SREC_FILE;
inline constexpr int kFirmwareRecords = Q57_FIRMWARE_RECORDS;

// The lines of a result log (--log), each parsed; a line that is no JSON is discarded (null).
std::vector<nlohmann::json> LogLines(const std::string& path);

}  // namespace cli_test
