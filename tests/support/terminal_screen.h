// A small terminal for tests: what a program's output leaves on a screen of a given size and in
// its scrollback. It knows what the front end may send (text, CR, LF, cursor up, erase to the end
// of the line or of the screen) and counts the rest, and it wraps like xterm: a character that no
// longer fits on the line starts the next one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_screen {

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows);

  void Feed(std::string_view bytes);
  // The window changed size: the lines stay as they are (cut on the screen, as xterm does).
  void Resize(int columns, int rows);

  // Lines of the scrollback and the screen, trailing blanks cut, empty lines at the end left out.
  std::vector<std::string> Lines() const;
  // Characters that did not fit on their line and went on to the next one.
  int wraps() const { return wraps_; }
  int colorEscapes() const { return colorEscapes_; }    // ESC [ ... m
  int cursorEscapes() const { return cursorEscapes_; }  // every other escape sequence
  int carriageReturns() const { return carriageReturns_; }
  // The widest line written, in columns.
  int widest() const { return widest_; }

 private:
  using Line = std::vector<std::string>;  // one cell a column; "" is the right half of a wide one

  Line& Current();
  void NewLine();
  void Put(const std::string& character, int width);
  void Escape(char final, const std::string& parameters);

  int columns_;
  int rows_;
  std::vector<Line> lines_;  // scrollback, then the screen
  std::size_t top_ = 0;      // the screen's first line in lines_
  int row_ = 0;              // the cursor, on the screen
  int column_ = 0;
  int wraps_ = 0;
  int colorEscapes_ = 0;
  int cursorEscapes_ = 0;
  int carriageReturns_ = 0;
  int widest_ = 0;
  std::string pending_;  // an escape sequence or a character split between two feeds
};

// The numbers in a text as a reader takes them: runs of digits with single '.', ':' or '/'
// between them ("6640/9319", "1:28:13", "0000:00:14.0"). A number cut on the screen shows here
// as one that the whole text does not have.
std::vector<std::string> NumbersIn(std::string_view text);

}  // namespace testing_screen
