#include "cli/station/station_screen.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/station/station_texts.h"
#include "cli/terminal/columns.h"

namespace cli::station {
namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowBarWidth = 10;  // below 100 columns
constexpr int kMaxNameWidth = 40;
constexpr int kMaxStateWidth = 36;
constexpr int kGap = 2;
constexpr int kMinInfoWidth = 12;

struct Widths {
  int name = 0;
  int state = 0;
  int bar = kBarWidth;
  int rate = 0;
  int info = 0;
};

std::string Bar(const ScreenRow& row, int width) {
  const int cell = width + 2 + 1 + 4;  // [bar] and " 100%"
  if (!row.showBar) return std::string(static_cast<std::size_t>(cell), ' ');
  const double fraction = std::clamp(row.status.fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * width);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '.') + "] " + percent;
}

std::string RateOf(const ScreenRow& row) {
  return row.showBar && row.status.bytesPerSecond >= 0 ? Rate(row.status.bytesPerSecond) : "";
}

// Every column as wide as its widest cell; the information line gets what the window leaves
// after the rest, so that the last result always shows.
Widths Measure(const std::vector<const ScreenRow*>& rows, int columns) {
  Widths w;
  int last = 0;
  int info = 0;
  for (const ScreenRow* row : rows) {
    w.name = std::max(w.name, std::min(kMaxNameWidth, DisplayWidth(row->name)));
    w.state = std::max(w.state, std::min(kMaxStateWidth, DisplayWidth(row->state)));
    w.rate = std::max(w.rate, DisplayWidth(RateOf(*row)));
    info = std::max(info, DisplayWidth(row->info));
    last = std::max(last, DisplayWidth(row->last));
  }
  if (columns < 100) w.bar = kNarrowBarWidth;
  const int fixed =
      w.name + kGap + w.state + kGap + (w.bar + 7) + kGap + (w.rate > 0 ? w.rate + kGap : 0) + last;
  w.info = std::clamp(columns - fixed - kGap, 0, info);
  if (w.info < kMinInfoWidth && w.info < info) w.info = 0;  // a stump says nothing
  return w;
}

std::string RowLine(const ScreenRow& row, const Widths& w) {
  const std::string gap(kGap, ' ');
  std::string line = Padded(Fitted(row.name, w.name), w.name) + gap +
                     Padded(Fitted(row.state, w.state), w.state) + gap + Bar(row, w.bar) + gap;
  if (w.rate > 0) line += Padded(RateOf(row), w.rate) + gap;
  if (w.info > 0) line += Padded(Fitted(row.info, w.info), w.info) + gap;
  line += row.last;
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
  const Widths widths = Measure(shown, columns);
  for (const ScreenRow* row : shown) lines.push_back(Fitted(RowLine(*row, widths), columns));
  return lines;
}

}  // namespace cli::station
