#include "cli/station/station_screen.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/station/station_texts.h"
#include "cli/terminal/columns.h"

namespace cli::station {
namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowBarWidth = 10;
constexpr int kMaxNameWidth = 40;
constexpr int kMaxStateWidth = 36;
constexpr int kGap = 2;
constexpr int kMinInfoWidth = 12;
constexpr int kMinStateWidth = 15;
constexpr int kMinNameWidth = 16;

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

// Every column as wide as its widest cell, as long as the row fits the window. When it does not,
// the columns give way in this order, so that the last result shows as long as it can: the
// information line (cut, then left out), the bar (shorter), the rate (left out), the state (cut),
// the name (its start left out: the end of a name such as /dev/serial/by-path's tells the
// sockets apart).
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
  const auto width = [&] {
    return w.name + kGap + w.state + kGap + (w.bar + 7) + kGap + (w.rate > 0 ? w.rate + kGap : 0) +
           last;
  };
  w.info = std::clamp(columns - width() - kGap, 0, info);
  if (w.info < kMinInfoWidth && w.info < info) w.info = 0;  // a stump says nothing
  if (w.info > 0) return w;
  if (width() > columns) w.bar = kNarrowBarWidth;
  if (width() > columns) w.rate = 0;
  if (width() > columns) w.state = std::max(kMinStateWidth, w.state - (width() - columns));
  if (width() > columns) w.name = std::max(kMinNameWidth, w.name - (width() - columns));
  return w;
}

// The end of `name` within `width` columns, its start marked "..".
std::string NameEnd(const std::string& name, int width) {
  if (DisplayWidth(name) <= width) return name;
  std::size_t from = 0;
  while (from < name.size() && DisplayWidth(name.substr(from)) + 2 > width) {
    ++from;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  }
  return ".." + name.substr(from);
}

std::string RowLine(const ScreenRow& row, const Widths& w) {
  const std::string gap(kGap, ' ');
  std::string line = Padded(NameEnd(row.name, w.name), w.name) + gap +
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
