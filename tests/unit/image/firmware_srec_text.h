// Reads the S-record file the build embeds, split into lines with their CR LF kept.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string FirmwareSrecText() {
  std::ifstream in(Q57_TEST_FIRMWARE_SREC, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> SplitAfterLineFeeds(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}
