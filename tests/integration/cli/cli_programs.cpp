/*
 * Parses a log line by line without exceptions; a file that cannot be opened gives an empty
 * vector.
 */
#include "tests/integration/cli/cli_programs.h"

#include <fstream>

namespace cli_test {

std::vector<nlohmann::json> LogLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

}  // namespace cli_test
