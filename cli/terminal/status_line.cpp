#include "cli/terminal/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;
constexpr int kNarrowBarWidth = 10;
// Less of the activity than this says nothing.
constexpr int kMinActivityWidth = 10;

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
  std::string rate;
  std::string left;
  if (status.bytesPerSecond >= 0) {
    rate = "  " + Rate(status.bytesPerSecond);
    if (status.secondsLeft >= 0) {
      left = std::string("  ") + Get(Text::kTimeLeft) + " " + Duration(status.secondsLeft);
    }
  }
  const std::string rest = status.percent + rate + left + "  " + status.activity;
  std::string line = Bar(status.fraction, kBarWidth) + " " + rest;
  if (width <= 0 || DisplayWidth(line) <= width) return line;
  line = Bar(status.fraction, kNarrowBarWidth) + " " + rest;
  if (DisplayWidth(line) <= width) return line;
  // Without the bar, the time left goes, then the rate, each whole, as long as that keeps the
  // activity whole; failing that, the activity is shortened (a number left out whole), the time
  // left and the rate going rather than leaving a stump of it.
  const std::string heads[] = {status.percent + rate + left, status.percent + rate, status.percent};
  for (const std::string& head : heads) {
    if (DisplayWidth(head) + 2 + DisplayWidth(status.activity) <= width) {
      return head + "  " + status.activity;
    }
  }
  const int enough = std::min(kMinActivityWidth, DisplayWidth(status.activity));
  for (const std::string& head : heads) {
    const int room = width - DisplayWidth(head) - 2;
    const std::string activity = room > 0 ? Shortened(status.activity, room) : std::string();
    if (room > 0 && (DisplayWidth(activity) >= enough || (head == heads[2] && !activity.empty()))) {
      return head + "  " + activity;
    }
  }
  return Shortened(status.percent, width);
}

}  // namespace cli
