#include "cli/terminal/status_line.h"

#include <cmath>
#include <cstdio>

#include "cli/texts/texts.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;

std::string Bar(double fraction) {
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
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

std::string RenderStatus(const Status& status) {
  std::string line = Bar(status.fraction) + " " + status.percent;
  if (status.bytesPerSecond >= 0) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "  %.0f B/s", status.bytesPerSecond);
    line += rate;
    if (status.secondsLeft >= 0) {
      line += std::string("  ") + Get(Text::kTimeLeft) + " " + Duration(status.secondsLeft);
    }
  }
  line += "  " + status.activity;
  return line;
}

}  // namespace cli
