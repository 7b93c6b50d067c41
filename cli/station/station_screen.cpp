#include "cli/station/station_screen.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal/columns.h"

namespace cli::station {
namespace {

constexpr int kBarWidth = 20;
constexpr int kMaxNameWidth = 40;
constexpr int kMaxStateWidth = 36;

std::string Bar(const ScreenRow& row) {
  if (!row.showBar) return std::string(kBarWidth + 2 + 1 + 4, ' ');
  double fraction = row.status.fraction;
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  return bar + percent;
}

std::string Rate(const ScreenRow& row) {
  char rate[32] = "";
  if (row.showBar && row.status.bytesPerSecond >= 0) {
    std::snprintf(rate, sizeof rate, "%.0f B/s", row.status.bytesPerSecond);
  }
  return rate;
}

}  // namespace

std::vector<std::string> StationScreen(const ScreenHeader& header,
                                       const std::vector<ScreenRow>& rows, int columns) {
  std::vector<std::string> lines;
  lines.push_back(Fitted(
      header.title + "  " + header.tally.Text(header.seconds) + "  " + Duration(header.seconds),
      columns));
  int nameWidth = 0;
  int stateWidth = 0;
  for (const ScreenRow& row : rows) {
    nameWidth = std::max(nameWidth, std::min(kMaxNameWidth, DisplayWidth(row.name)));
    stateWidth = std::max(stateWidth, std::min(kMaxStateWidth, DisplayWidth(row.state)));
  }
  for (const ScreenRow& row : rows) {
    std::string line = Padded(Fitted(row.name, nameWidth), nameWidth) + "  " +
                       Padded(Fitted(row.state, stateWidth), stateWidth) + "  " + Bar(row) + "  " +
                       Padded(Rate(row), 10) + "  " + Padded(row.info, 26) + "  " + row.last;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(Fitted(line, columns));
  }
  return lines;
}

}  // namespace cli::station
