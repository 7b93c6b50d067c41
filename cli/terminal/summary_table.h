// The table that --each prints at its end: one row a port, with the device's information line,
// the result, the records sent and the time. Only text is made here.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct SummaryRow {
  std::string port;
  std::string info;    // the device's answer to ati3; empty: none ("-")
  std::string result;  // as shown: "ok", "009 the device reported an error", ...
  int recordsSent = 0;
  int recordsTotal = 0;
  double seconds = 0;
};

// The heading line and a line per row (without line ends), each at most `width` columns (0: no
// limit). Every column is as wide as its widest cell; when the lines do not fit, the columns give
// way in this order: the device's information line (shortened, then left out), the start of the
// ports (as long as they are told apart), the time, the records; the result, last, loses its
// end. A number is never cut.
std::vector<std::string> SummaryTable(const std::vector<SummaryRow>& rows, int width);

}  // namespace cli
