/*
 * Measures and cuts UTF-8 text by terminal columns, one for an ASCII byte and two for any other
 * character. Shortened takes the cut from Fitted and moves it back past split numbers, open
 * brackets and trailing separators; EndShown keeps the end instead, and DistinctEndWidth tries it
 * at growing widths. The text is expected to be valid UTF-8.
 */
#include "cli/terminal/columns.h"

#include <cstring>
#include <set>

namespace cli {
namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The byte at `i` belongs to a number: a digit, or one separator between two digits.
bool InNumber(const std::string& text, std::size_t i) {
  if (i >= text.size()) return false;
  if (Digit(text[i])) return true;
  return std::strchr("./:", text[i]) != nullptr && i > 0 && Digit(text[i - 1]) &&
         i + 1 < text.size() && Digit(text[i + 1]);
}

bool ContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++width;
    } else if (c >= 0xC0) {
      width += 2;  // the lead byte of a character beyond ASCII: kana, kanji, full-width signs
    }
  }
  return width;
}

std::string Padded(const std::string& text, int width) {
  const int pad = width - DisplayWidth(text);
  return pad > 0 ? text + std::string(static_cast<std::size_t>(pad), ' ') : text;
}

std::string Fitted(const std::string& text, int width) {
  std::string out;
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the character's length in bytes, so the cut falls between characters.
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const int columns = c < 0x80 ? 1 : 2;
    if (used + columns > width) break;
    out.append(text, i, length);
    used += columns;
    i += length;
  }
  return out;
}

std::string Shortened(const std::string& text, int width) {
  if (DisplayWidth(text) <= width) return text;
  // A cut splits a number when the bytes on both sides of it belong to one: "records 6640/9319" in
  // 12 columns is first cut after "6640", then moved back before it, leaving "records".
  std::size_t end = Fitted(text, width).size();
  while (end > 0 && InNumber(text, end) && InNumber(text, end - 1)) --end;
  // A bracket opened and not closed within the cut: its part goes whole.
  std::size_t open = std::string::npos;
  int depth = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '(') {
      // Only the outermost open bracket is remembered: "a (b (c" is cut before the first one.
      if (depth++ == 0) open = i;
    } else if (text[i] == ')' && depth > 0) {
      --depth;
    }
  }
  if (depth > 0) end = open;
  std::string out = text.substr(0, end);
  for (;;) {
    if (!out.empty() && std::strchr(" ,;:-/", out.back()) != nullptr) {
      out.pop_back();
    } else if (out.size() >= 3 && out.compare(out.size() - 3, 3, "、") == 0) {
      out.resize(out.size() - 3);
    } else {
      return out;
    }
  }
}

std::string EndShown(const std::string& text, int width) {
  if (DisplayWidth(text) <= width) return text;
  // The characters from the end that fit beside the "..".
  std::size_t from = text.size();
  int used = 0;
  for (std::size_t i = text.size(); i > 0;) {
    --i;
    // Skipping to the lead byte keeps `from` at the start of a character.
    if (ContinuationByte(text[i])) continue;
    used += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
    // The 2 is the width of "..": "ttyUSB12" in 6 columns gives "..SB12", but in 3 columns only
    // "2" would fit, which splits 12, so the result is empty.
    if (used + 2 > width) break;
    from = i;
  }
  while (from < text.size() && InNumber(text, from) && InNumber(text, from - 1)) ++from;
  if (from >= text.size()) return {};
  return ".." + text.substr(from);
}

int DistinctEndWidth(const std::vector<std::string>& texts, int widest) {
  // Equal texts count once, as no width could tell them apart.
  const std::set<std::string> whole(texts.begin(), texts.end());
  for (int width = 1; width < widest; ++width) {
    std::set<std::string> ends;
    for (const std::string& text : whole) ends.insert(EndShown(text, width));
    // "ttyUSB0" and "ttyUSB1" both come out empty at widths 1 and 2 and differ at 3, so 3 is
    // returned.
    if (ends.size() == whole.size()) return width;
  }
  return widest;
}

}  // namespace cli
