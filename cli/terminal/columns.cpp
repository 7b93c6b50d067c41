#include "cli/terminal/columns.h"

namespace cli {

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
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const int columns = c < 0x80 ? 1 : 2;
    if (used + columns > width) break;
    out.append(text, i, length);
    used += columns;
    i += length;
  }
  return out;
}

}  // namespace cli
