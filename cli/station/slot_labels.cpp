/*
 * Parses a small text file line by line into a map from name to label, plus a list of the names in
 * file order. Reading stops at the first bad line, whose error text is returned, and the names
 * taken before it stay in `labels`.
 */
#include "cli/station/slot_labels.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/texts/texts.h"

namespace cli::station {
namespace {

bool Blank(char c) {
  // Counting '\r' as blank lets a file with CRLF line ends read the same as one with LF.
  return c == ' ' || c == '\t' || c == '\r';
}

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string SlotLabels::Of(const std::string& name) const {
  const auto found = byName.find(name);
  return found != byName.end() ? found->second : std::string();
}

std::string ReadSlotLabels(const std::string& path, SlotLabels* labels) {
  std::ifstream in(path);
  if (!in) return path + ": " + std::strerror(errno);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::size_t comment = line.find('#');
    // The cut is made at the first `#` wherever it stands, so "p1 Socket #3" gives the label
    // "Socket".
    if (comment != std::string::npos) line.erase(comment);
    line = Trimmed(line);
    if (line.empty()) continue;
    std::size_t split = 0;
    while (split < line.size() && !Blank(line[split])) ++split;
    const std::string name = line.substr(0, split);
    const std::string label = Trimmed(line.substr(split));
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (label.empty()) return where + LabelMissing(name);
    // emplace() keeps the first label of a repeated name, and returning here keeps `order` free of
    // duplicates.
    if (!labels->byName.emplace(name, label).second) return where + LabelTwice(name);
    labels->order.push_back(name);
  }
  if (in.bad()) return path + ": " + std::strerror(errno);
  return {};
}

}  // namespace cli::station
