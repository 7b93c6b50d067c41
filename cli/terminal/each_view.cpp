#include "cli/terminal/each_view.h"

#include <algorithm>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

// The compact view shows this many ports at most, below its count.
constexpr int kRecentPorts = 4;
// A long port name gives way (its start left out) to leave the status this much room: the
// percent and "sending records 3914/9319"; but the names keep as much of their ends as tells
// them apart.
constexpr int kStatusRoom = 32;
constexpr int kMinPortWidth = 16;

std::string PortText(const PortLine& line, int portWidth, int width) {
  const std::string head = Padded(EndShown(line.port, portWidth), portWidth) + "  ";
  const int left = width - DisplayWidth(head);
  if (left <= 0) return EndShown(line.port, width);
  return head + RenderStatus(line.status, left);
}

}  // namespace

std::vector<std::string> EachBlock(const std::vector<PortLine>& ports, int columns, int rows) {
  const int width = columns - 1;
  const int budget = rows > 0 ? std::max(rows - 1, 1) : 0;
  int portWidth = 0;
  for (const PortLine& line : ports) portWidth = std::max(portWidth, DisplayWidth(line.port));
  if (width - portWidth - 2 < kStatusRoom) {
    std::vector<std::string> names;
    for (const PortLine& line : ports) names.push_back(line.port);
    const int least = std::max(kMinPortWidth, DistinctEndWidth(names, portWidth));
    portWidth = std::min(portWidth, std::max(least, width - 2 - kStatusRoom));
  }
  std::vector<std::string> lines;
  if (budget == 0 || static_cast<int>(ports.size()) <= budget) {
    for (const PortLine& line : ports) lines.push_back(PortText(line, portWidth, width));
    return lines;
  }

  int running = 0;
  int ok = 0;
  int failed = 0;
  for (const PortLine& line : ports) {
    running += line.state == PortLine::State::kRunning ? 1 : 0;
    ok += line.state == PortLine::State::kOk ? 1 : 0;
    failed += line.state == PortLine::State::kFailed ? 1 : 0;
  }
  lines.push_back(
      Shortened(EachCounts(static_cast<int>(ports.size()), running, ok, failed), width));

  std::vector<const PortLine*> recent;
  for (const PortLine& line : ports) recent.push_back(&line);
  std::stable_sort(recent.begin(), recent.end(),
                   [](const PortLine* a, const PortLine* b) { return a->changed > b->changed; });
  const int shown = std::min({budget - 1, kRecentPorts, static_cast<int>(recent.size())});
  recent.resize(static_cast<std::size_t>(std::max(shown, 0)));
  // In the order given, so that a port keeps its row while it stays among the recent ones.
  std::sort(recent.begin(), recent.end());
  for (const PortLine* line : recent) lines.push_back(PortText(*line, portWidth, width));
  return lines;
}

}  // namespace cli
