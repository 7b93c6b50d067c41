/*
 * Replays terminal output into rows of one-column cells, so a test can ask what text stayed after
 * the cursor moved and lines were cut. Feed splits the bytes into escapes, controls and
 * characters; Put writes characters, NewLine and Escape move the cursor or erase. The cursor's
 * line is top_ + row_, so scrolling only raises top_ and the older lines stay in lines_.
 */
#include "tests/support/terminal_screen.h"

#include <algorithm>
#include <cstdlib>

namespace testing_screen {

TerminalScreen::TerminalScreen(int columns, int rows) : columns_(columns), rows_(rows), lines_(1) {}

// Adds the cursor's line when it is missing. The reference holds only until lines_ grows again, so
// Put takes it after its NewLine.
TerminalScreen::Line& TerminalScreen::Current() {
  const std::size_t index = top_ + static_cast<std::size_t>(row_);
  if (lines_.size() <= index) lines_.resize(index + 1);
  return lines_[index];
}

void TerminalScreen::NewLine() {
  if (row_ < rows_ - 1) {
    ++row_;
  } else {
    // With 24 rows and row_ at 23, row_ stays 23 and the screen moves down one line.
    ++top_;
  }
  Current();
}

void TerminalScreen::Put(const std::string& character, int width) {
  // With 80 columns and the cursor at 79, a wide character wraps (81 > 80), while a narrow one
  // fits and leaves column_ at 80 until the next character wraps.
  if (column_ + width > columns_) {
    ++wraps_;
    NewLine();
    column_ = 0;
  }
  Line& line = Current();
  if (static_cast<int>(line.size()) < column_ + width) {
    line.resize(static_cast<std::size_t>(column_ + width), " ");
  }
  line[static_cast<std::size_t>(column_)] = character;
  if (width == 2) line[static_cast<std::size_t>(column_ + 1)] = "";
  column_ += width;
  widest_ = std::max(widest_, column_);
}

void TerminalScreen::Escape(char final, const std::string& parameters) {
  // A missing or zero count means 1: ESC [ A and ESC [ 0 A both go up one row.
  const int n = parameters.empty() ? 1 : std::max(1, std::atoi(parameters.c_str()));
  switch (final) {
    case 'm':
      // Returns rather than breaks, which keeps colours out of cursorEscapes_.
      ++colorEscapes_;
      return;
    case 'A':
      row_ = std::max(0, row_ - n);
      break;
    case 'K': {
      Line& line = Current();
      if (static_cast<int>(line.size()) > column_) line.resize(static_cast<std::size_t>(column_));
      break;
    }
    case 'J': {
      Line& line = Current();
      if (static_cast<int>(line.size()) > column_) line.resize(static_cast<std::size_t>(column_));
      for (std::size_t i = top_ + static_cast<std::size_t>(row_) + 1; i < lines_.size(); ++i) {
        lines_[i].clear();
      }
      break;
    }
    default:
      break;
  }
  ++cursorEscapes_;
}

void TerminalScreen::Feed(std::string_view bytes) {
  std::string text = pending_ + std::string(bytes);
  pending_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      if (i + 1 >= text.size()) break;
      if (text[i + 1] != '[') {  // not a control sequence: counted, its next byte skipped
        ++cursorEscapes_;
        i += 2;
        continue;
      }
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end >= text.size()) break;
      Escape(text[end], text.substr(i + 2, end - i - 2));
      i = end + 1;
      continue;
    }
    if (c == '\r') {
      ++carriageReturns_;
      column_ = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      NewLine();
      ++i;
      continue;
    }
    if (c < 0x20) {
      ++i;
      continue;
    }
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A character cut by the end of the input leaves the loop here; its bytes wait in pending_ and
    // go in front of the next feed.
    if (i + length > text.size()) break;
    // As the front end counts them: every character beyond ASCII takes two columns.
    Put(text.substr(i, length), c < 0x80 ? 1 : 2);
    i += length;
  }
  pending_ = text.substr(i);
}

void TerminalScreen::Resize(int columns, int rows) {
  columns_ = columns;
  column_ = std::min(column_, columns_);
  if (row_ >= rows) {
    // Keeps the cursor on the same line: row_ 23 in 10 rows adds 14 to top_ and sets row_ to 9.
    top_ += static_cast<std::size_t>(row_ - rows + 1);
    row_ = rows - 1;
  }
  rows_ = rows;
}

std::vector<std::string> TerminalScreen::Lines() const {
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    std::string text;
    for (const std::string& cell : line) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(text);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::vector<std::string> NumbersIn(std::string_view text) {
  const auto digit = [&](std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
  };
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    // Reached only after at least one digit, so at - 1 is in range. "1..2" gives "1" and "2".
    const auto separator = [&](std::size_t at) {
      return at < text.size() && (text[at] == '.' || text[at] == ':' || text[at] == '/') &&
             digit(at - 1) && digit(at + 1);
    };
    while (digit(end) || separator(end)) ++end;
    numbers.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return numbers;
}

}  // namespace testing_screen
