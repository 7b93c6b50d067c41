/*
 * Builds the table in two steps: every cell becomes a string stored by column, then the column
 * widths are settled and the lines are joined from them. A width of 0 means that the column is
 * left out, and the total, the search for the last column and the joining all rely on that. Cells
 * are cut by the same helper when they are measured and when they are printed, so both see the
 * same text.
 */
#include "cli/terminal/summary_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

enum Column { kPort, kDevice, kResult, kRecords, kTime, kColumns };

constexpr int kGap = 2;
// A device's information line shorter than this says nothing.
constexpr int kMinDeviceWidth = 12;
constexpr int kMinPortWidth = 12;

std::string SecondsCell(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

using Cells = std::array<std::vector<std::string>, kColumns>;  // the heading first

// Row 0 is the heading and is cut like ordinary text even in the port column; the ports below it
// go through EndShown.
std::string Cell(const Cells& cells, int column, std::size_t row, int width) {
  const std::string& text = cells[column][row];
  if (row > 0 && column == kPort) return EndShown(text, width);
  return Shortened(text, width);
}

// Measures the cells as cut to `width`, so a column takes no more room than its cut text needs.
int Widest(const Cells& cells, int column, int width) {
  int widest = 0;
  for (std::size_t row = 0; row < cells[column].size(); ++row) {
    widest = std::max(widest, DisplayWidth(Cell(cells, column, row, width)));
  }
  return widest;
}

}  // namespace

std::vector<std::string> SummaryTable(const std::vector<SummaryRow>& rows, int width) {
  Cells cells;
  cells[kPort].push_back(Get(Text::kSummaryPort));
  cells[kDevice].push_back(Get(Text::kSummaryDevice));
  cells[kResult].push_back(Get(Text::kSummaryResult));
  cells[kRecords].push_back(Get(Text::kSummaryRecords));
  cells[kTime].push_back(Get(Text::kSummaryTime));
  for (const SummaryRow& row : rows) {
    cells[kPort].push_back(row.port);
    cells[kDevice].push_back(row.info.empty() ? "-" : row.info);
    cells[kResult].push_back(row.result);
    cells[kRecords].push_back(std::to_string(row.recordsSent) + "/" +
                              std::to_string(row.recordsTotal));
    cells[kTime].push_back(SecondsCell(row.seconds));
  }
  std::array<int, kColumns> widths{};
  for (int c = 0; c < kColumns; ++c) {
    for (const std::string& cell : cells[c]) widths[c] = std::max(widths[c], DisplayWidth(cell));
  }
  // Hidden columns cost no gap: widths 10, 0, 6, 5 and 5 make 26 plus three gaps of 2, so 32.
  const auto total = [&] {
    int sum = 0;
    int shown = 0;
    for (const int w : widths) {
      sum += w;
      shown += w > 0 ? 1 : 0;
    }
    return sum + kGap * std::max(shown - 1, 0);
  };

  if (width > 0 && total() > width) {
    const int whole = widths[kDevice];
    widths[kDevice] = Widest(cells, kDevice, std::max(whole - (total() - width), 0));
    // A cut column narrower than 12 is dropped, but one that was only 8 wide to begin with is
    // dropped only if it comes out below 8.
    if (widths[kDevice] < std::min(kMinDeviceWidth, whole)) widths[kDevice] = 0;
  }
  if (width > 0 && total() > width) {
    const std::vector<std::string> ports(cells[kPort].begin() + 1, cells[kPort].end());
    // The ports never give way below this floor, even if the lines are still too wide; the time
    // and the records are then dropped in turn.
    const int least = std::max(
        {kMinPortWidth, DisplayWidth(cells[kPort][0]), DistinctEndWidth(ports, widths[kPort])});
    widths[kPort] = Widest(cells, kPort, std::max(least, widths[kPort] - (total() - width)));
  }
  for (const Column column : {kTime, kRecords}) {
    if (width > 0 && total() > width) widths[column] = 0;
  }

  // The last shown column gets neither padding nor a gap, so the table adds no spaces at the line
  // ends.
  int lastShown = 0;
  for (int c = 0; c < kColumns; ++c) lastShown = widths[c] > 0 ? c : lastShown;
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < cells[kPort].size(); ++row) {
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
      if (widths[c] == 0) continue;
      const std::string cell = Cell(cells, c, row, widths[c]);
      line += c < lastShown ? Padded(cell, widths[c]) + std::string(kGap, ' ') : cell;
    }
    lines.push_back(width > 0 ? Shortened(line, width) : line);
  }
  return lines;
}

}  // namespace cli
