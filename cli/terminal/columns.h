// Widths on the terminal: how many columns a text takes (East Asian characters two), so that a
// line redrawn in place never wraps.
#pragma once

#include <string>
#include <vector>

namespace cli {

int DisplayWidth(const std::string& text);
// `text` followed by spaces up to `width` columns.
std::string Padded(const std::string& text, int width);
// `text` cut to at most `width` columns, never inside a character.
std::string Fitted(const std::string& text, int width);

// A number is never shown cut ("sending records 664" would read as a count): these cut a text
// only where no number is split. A number is a run of digits with single '.', ':' or '/' between
// them ("6640/9319", "1:28:13", "0000:00:14.0").
//
// The start of `text` within `width` columns: a number or a bracketed part that does not fit is
// left out whole, and so are the spaces and separators before it ("sending records 6640/9319" in
// 20 columns: "sending records").
std::string Shortened(const std::string& text, int width);
// The end of `text` within `width` columns, ".." for the start left out, starting at no split
// number (a port's name tells the sockets apart by its end); empty when nothing fits.
std::string EndShown(const std::string& text, int width);
// The fewest columns, up to `widest`, in which the EndShown of `texts` are all told apart.
int DistinctEndWidth(const std::vector<std::string>& texts, int widest);

}  // namespace cli
