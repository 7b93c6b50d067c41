#include "cli/terminal/status_line.h"

#include <cmath>
#include <cstdio>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;
constexpr int kNarrowBarWidth = 10;

std::string Bar(double fraction, int width) {
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * width);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  bar += "]";
  return bar;
}

}  // namespace

std::string Duration(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  const long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond < 999.5) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 999.5e3) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  }
  return text;
}

std::string RenderStatus(const Status& status, int width) {
  std::string rest = status.percent;
  if (status.bytesPerSecond >= 0) {
    rest += "  " + Rate(status.bytesPerSecond);
    if (status.secondsLeft >= 0)
      rest += std::string("  ") + Get(Text::kTimeLeft) + " " + Duration(status.secondsLeft);
  }
  rest += "  " + status.activity;
  std::string line = Bar(status.fraction, kBarWidth) + " " + rest;
  if (width <= 0 || DisplayWidth(line) <= width) return line;
  line = Bar(status.fraction, kNarrowBarWidth) + " " + rest;
  if (DisplayWidth(line) <= width) return line;
  return Fitted(rest, width);
}

}  // namespace cli
