#include "cli/station/station_screen.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/station/station_texts.h"
#include "cli/terminal/columns.h"

namespace cli::station {
namespace {

constexpr int kBarWidth = 20;
constexpr int kMaxNameWidth = 40;
constexpr int kMaxStateWidth = 36;
constexpr int kRateWidth = 10;
constexpr int kInfoWidth = 26;

std::string Bar(const ScreenRow& row) {
  if (!row.showBar) return std::string(kBarWidth + 2 + 1 + 4, ' ');
  const double fraction = std::clamp(row.status.fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kBarWidth);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " + percent;
}

std::string RowLine(const ScreenRow& row, int nameWidth, int stateWidth) {
  const std::string rate =
      row.showBar && row.status.bytesPerSecond >= 0 ? Rate(row.status.bytesPerSecond) : "";
  std::string line = Padded(Fitted(row.name, nameWidth), nameWidth) + "  " +
                     Padded(Fitted(row.state, stateWidth), stateWidth) + "  " + Bar(row) + "  " +
                     Padded(rate, kRateWidth) + "  " + Padded(row.info, kInfoWidth) + "  " +
                     row.last;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// "16 slots: 10 writing, 3 waiting for a unit, 3 remove the unit"
std::string CountLine(const std::vector<ScreenRow>& rows) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const ScreenRow& row : rows) {
    if (counts[row.group]++ == 0) order.push_back(row.group);
  }
  std::string line = std::to_string(rows.size()) + " " + Say(StationText::kSlots) + ":";
  for (std::size_t i = 0; i < order.size(); ++i) {
    line += (i == 0 ? " " : ", ") + std::to_string(counts[order[i]]) + " " + order[i];
  }
  return line;
}

}  // namespace

std::vector<std::string> StationScreen(const ScreenHeader& header,
                                       const std::vector<ScreenRow>& rows, int columns,
                                       int windowRows) {
  std::vector<std::string> lines;
  lines.push_back(Fitted(
      header.title + "  " + header.tally.Text(header.seconds) + "  " + Duration(header.seconds),
      columns));
  std::vector<const ScreenRow*> shown;
  for (const ScreenRow& row : rows) shown.push_back(&row);
  const int room = windowRows > 0 ? windowRows - 1 - 1 : static_cast<int>(rows.size());
  if (static_cast<int>(rows.size()) > room) {
    lines.push_back(Fitted(CountLine(rows), columns));
    const int keep = std::max(0, room - 1);
    std::stable_sort(shown.begin(), shown.end(), [](const ScreenRow* a, const ScreenRow* b) {
      return a->changed > b->changed;
    });
    shown.resize(static_cast<std::size_t>(keep));
    std::sort(shown.begin(), shown.end());  // back in the slots' order
  }
  int nameWidth = 0;
  int stateWidth = 0;
  for (const ScreenRow* row : shown) {
    nameWidth = std::max(nameWidth, std::min(kMaxNameWidth, DisplayWidth(row->name)));
    stateWidth = std::max(stateWidth, std::min(kMaxStateWidth, DisplayWidth(row->state)));
  }
  for (const ScreenRow* row : shown) {
    lines.push_back(Fitted(RowLine(*row, nameWidth, stateWidth), columns));
  }
  return lines;
}

}  // namespace cli::station
