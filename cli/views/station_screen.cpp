#include "cli/views/station_screen.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "cli/views/station_texts.h"
#include "cli/terminal/columns.h"

namespace cli::views {
namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowBarWidth = 10;
constexpr int kPercentWidth = 4;  // " 42%"
constexpr int kMaxNameWidth = 40;
constexpr int kMaxStateWidth = 36;
constexpr int kGap = 2;
constexpr int kMinInfoWidth = 12;
constexpr int kMinTitleWidth = 12;
constexpr int kLeastNameWidth = 10;

// How much of a row shows, from all of it to the least; the first that fits the window is taken.
// The columns give way in this order, so that the last result shows whole as long as it can: the
// information line (shortened, then left out), what shows beside the result (the serial, which
// the information line holds too), the bar (shorter), the rate (left out), the state
// and the name (shortened: the start of a name is left out, since the end of a name such as
// /dev/serial/by-path's tells the sockets apart), the bar (left out, its percent stays), the
// state (left out) and the name (shorter still, as long as the names are told apart).
struct Layout {
  int bar;  // columns of the bar; 0: the percent alone
  bool rate;
  int minState;  // the state may be shortened to this; kWhole: not at all; 0: left out
  int minName;   // the same for the name (never left out)
  bool info;     // the information line may show
  bool beside;   // what shows beside the result shows
};
constexpr int kWhole = -1;
constexpr Layout kLayouts[] = {
    {kBarWidth, true, kWhole, kWhole, true, true},
    {kBarWidth, true, kWhole, kWhole, false, false},
    {kNarrowBarWidth, true, kWhole, kWhole, false, false},
    {kNarrowBarWidth, false, kWhole, kWhole, false, false},
    {kNarrowBarWidth, false, 15, 16, false, false},
    {0, false, 15, 16, false, false},
    {0, false, 0, kLeastNameWidth, false, false},
};

struct Widths {
  int name = 0;
  int state = 0;
  int bar = 0;
  int rate = 0;
  int info = 0;
  int beside = 0;
  int last = 0;

  int BarCell() const { return bar > 0 ? bar + 2 + 1 + kPercentWidth : kPercentWidth; }
  int Total() const {
    const auto column = [](int width) { return width > 0 ? width + kGap : 0; };
    return column(name) + column(state) + column(BarCell()) + column(rate) + column(info) +
           column(beside) + last;
  }
};

std::string Bar(const ScreenRow& row, const Widths& w) {
  const int cell = w.BarCell();
  if (!row.showBar) return std::string(static_cast<std::size_t>(cell), ' ');
  const double fraction = std::clamp(row.status.fraction, 0.0, 1.0);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  if (w.bar == 0) return percent;
  const int filled = static_cast<int>(fraction * w.bar);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(w.bar - filled), '.') + "] " + percent;
}

std::string RateOf(const ScreenRow& row) {
  return row.showBar && row.status.bytesPerSecond >= 0 ? Rate(row.status.bytesPerSecond) : "";
}

// The widest of the rows' cells made by `cell` within `width`: a column is no wider than its
// cells once they are shortened.
template <typename Cell>
int Widest(const std::vector<const ScreenRow*>& rows, int width, Cell cell) {
  int widest = 0;
  for (const ScreenRow* row : rows) widest = std::max(widest, DisplayWidth(cell(*row, width)));
  return widest;
}

std::string StateCell(const ScreenRow& row, int width) {
  return Shortened(row.state, width);
}
std::string NameCell(const ScreenRow& row, int width) {
  return EndShown(row.name, width);
}
std::string InfoCell(const ScreenRow& row, int width) {
  return Shortened(row.info, width);
}

// The first layout in which the columns, `whole` at most, fit `columns`; none when none does.
std::optional<Widths> Fit(const std::vector<const ScreenRow*>& rows, const Widths& whole, int info,
                          int minName, int columns) {
  for (const Layout& layout : kLayouts) {
    Widths w = whole;
    w.bar = layout.bar;
    if (!layout.rate) w.rate = 0;
    if (!layout.beside) w.beside = 0;
    if (layout.minState == 0) w.state = 0;
    if (w.Total() > columns && layout.minState > 0) {
      w.state = Widest(rows, std::max(layout.minState, w.state - (w.Total() - columns)), StateCell);
    }
    if (w.Total() > columns && layout.minName != kWhole) {
      const int least = std::max(layout.minName, minName);
      w.name = Widest(rows, std::max(least, w.name - (w.Total() - columns)), NameCell);
    }
    if (w.Total() > columns) continue;
    // A state shortened more than it had to be (a number left out whole) takes the room back.
    if (w.state > 0 && w.state < whole.state) {
      w.state = Widest(rows, std::min(whole.state, w.state + columns - w.Total()), StateCell);
    }
    if (layout.info && info > 0) {
      const int room = columns - w.Total() - kGap;
      w.info = room >= info ? info : Widest(rows, std::max(room, 0), InfoCell);
      if (w.info < kMinInfoWidth && w.info < info) w.info = 0;  // a stump says nothing
    }
    return w;
  }
  return std::nullopt;
}

// The columns' widths. A result too long to show whole beside the least of the other columns
// does not take the others' room: the layout is made for the widest result that can show whole,
// and a longer one loses its end.
Widths Measure(const std::vector<const ScreenRow*>& rows, int columns) {
  Widths whole;
  int info = 0;
  std::set<int> lasts;
  for (const ScreenRow* row : rows) {
    whole.name = std::max(whole.name, DisplayWidth(row->name));
    whole.state = std::max(whole.state, DisplayWidth(row->state));
    whole.rate = std::max(whole.rate, DisplayWidth(RateOf(*row)));
    info = std::max(info, DisplayWidth(row->info));
    whole.beside = std::max(whole.beside, DisplayWidth(row->besideResult));
    lasts.insert(DisplayWidth(row->last));
  }
  // The slots are told apart by their names' ends, however narrow the window.
  std::vector<std::string> names;
  for (const ScreenRow* row : rows) names.push_back(row->name);
  const int minName = DistinctEndWidth(names, whole.name);
  whole.name = Widest(rows, std::max(minName, std::min(whole.name, kMaxNameWidth)), NameCell);
  whole.state = Widest(rows, std::min(whole.state, kMaxStateWidth), StateCell);
  whole.last = lasts.empty() ? 0 : *lasts.rbegin();
  if (columns <= 0) columns = whole.Total() + kGap + info;

  for (auto last = lasts.rbegin(); last != lasts.rend(); ++last) {
    Widths target = whole;
    target.last = *last;
    if (const std::optional<Widths> w = Fit(rows, target, info, minName, columns)) return *w;
  }
  // Not even the shortest result fits: the least of all, each line shortened as a whole.
  Widths least = whole;
  least.bar = 0;
  least.rate = 0;
  least.state = 0;
  least.beside = 0;
  least.name = Widest(rows, std::max(kLeastNameWidth, minName), NameCell);
  least.last = lasts.empty() ? 0 : *lasts.begin();
  return least;
}

std::string RowLine(const ScreenRow& row, const Widths& w) {
  const std::string gap(kGap, ' ');
  std::string line = Padded(NameCell(row, w.name), w.name) + gap;
  if (w.state > 0) line += Padded(StateCell(row, w.state), w.state) + gap;
  line += Bar(row, w) + gap;
  if (w.rate > 0) line += Padded(RateOf(row), w.rate) + gap;
  if (w.info > 0) line += Padded(InfoCell(row, w.info), w.info) + gap;
  if (w.beside > 0) line += Padded(row.besideResult, w.beside) + gap;
  line += row.last;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The title, the tally and the clock. The clock always stays; the rest gives way in this order:
// the rate, the failures by code, the title (its start, then all of it), then the tally's parts
// from its end, each whole.
std::string HeaderLine(const ScreenHeader& header, int columns) {
  const std::string clock = Duration(header.seconds);
  const TallyParts p = header.tally.Parts(header.seconds);
  const std::string failed = p.codes.empty() ? p.failed : p.failed + " " + p.codes;
  const std::string tallies[] = {
      JoinedTally({p.ok, failed, p.noAnswer, p.interrupted, p.rate, p.store, p.log, p.line,
                   p.lineSetAside}),
      JoinedTally(
          {p.ok, failed, p.noAnswer, p.interrupted, p.store, p.log, p.line, p.lineSetAside}),
      JoinedTally({p.ok, p.failed, p.noAnswer, p.interrupted, p.store, p.log, p.line}),
      JoinedTally({p.ok, p.failed, p.noAnswer}),
      JoinedTally({p.ok, p.failed}),
      JoinedTally({p.ok}),
  };
  const auto line = [&](const std::string& title, const std::string& tally) {
    std::string text = title;
    for (const std::string& part : {tally, clock}) text += (text.empty() ? "" : "  ") + part;
    return text;
  };
  const auto fits = [&](const std::string& text) {
    return columns <= 0 || DisplayWidth(text) <= columns;
  };
  for (int i = 0; i < 3; ++i) {
    if (fits(line(header.title, tallies[i]))) return line(header.title, tallies[i]);
  }
  const int room = columns - DisplayWidth(line("", tallies[2])) - kGap;
  if (room >= kMinTitleWidth) return line(EndShown(header.title, room), tallies[2]);
  for (int i = 2; i < 6; ++i) {
    if (fits(line("", tallies[i]))) return line("", tallies[i]);
  }
  return fits(clock) ? clock : std::string();
}

// "16 slots: 10 writing, 3 waiting for a unit, 3 remove the unit", as many of the counts as fit,
// each whole.
std::string CountLine(const std::vector<ScreenRow>& rows, int columns) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const ScreenRow& row : rows) {
    if (counts[row.group]++ == 0) order.push_back(row.group);
  }
  std::string line = std::to_string(rows.size()) + " " + Say(StationText::kSlots);
  if (columns > 0 && DisplayWidth(line) > columns) return {};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string more =
        line + (i == 0 ? ": " : ", ") + std::to_string(counts[order[i]]) + " " + order[i];
    if (columns > 0 && DisplayWidth(more) > columns) break;
    line = more;
  }
  return line;
}

}  // namespace

std::vector<std::string> StationScreen(const ScreenHeader& header,
                                       const std::vector<ScreenRow>& rows, int columns,
                                       int windowRows) {
  std::vector<std::string> lines;
  lines.push_back(HeaderLine(header, columns));
  if (!header.alert.empty()) {
    lines.push_back(columns > 0 ? Fitted(header.alert, columns) : header.alert);
  }
  std::vector<const ScreenRow*> shown;
  for (const ScreenRow& row : rows) shown.push_back(&row);
  const int room = windowRows > 0 ? windowRows - static_cast<int>(lines.size()) - 1
                                  : static_cast<int>(rows.size());
  if (static_cast<int>(rows.size()) > room) {
    lines.push_back(CountLine(rows, columns));
    const int keep = std::max(0, room - 1);
    std::stable_sort(shown.begin(), shown.end(), [](const ScreenRow* a, const ScreenRow* b) {
      return a->changed > b->changed;
    });
    shown.resize(static_cast<std::size_t>(keep));
    std::sort(shown.begin(), shown.end());  // back in the slots' order
  }
  const Widths widths = Measure(shown, columns);
  for (const ScreenRow* row : shown) {
    const std::string line = RowLine(*row, widths);
    lines.push_back(columns > 0 ? Shortened(line, columns) : line);
  }
  return lines;
}

}  // namespace cli::views
