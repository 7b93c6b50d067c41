// Widths on the terminal: how many columns a text takes (East Asian characters two), so that a
// line redrawn in place never wraps.
#pragma once

#include <string>

namespace cli {

int DisplayWidth(const std::string& text);
// `text` followed by spaces up to `width` columns.
std::string Padded(const std::string& text, int width);
// `text` cut to at most `width` columns, never inside a character.
std::string Fitted(const std::string& text, int width);

}  // namespace cli
