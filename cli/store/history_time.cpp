#include "cli/store/history_time.h"

#include <cstdio>
#include <regex>

namespace cli::store {
namespace {

// The forms taken: a date, a date and time to the minute, second or fraction of a second, each
// time with an offset (Z, +09:00, +0900, +09) or without. The values are read by strptime.
const std::regex& Shape() {
  static const std::regex shape(
      R"((\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:\.(\d{1,9}))?(Z|[+-]\d{2}(?::?\d{2})?)?)?)");
  return shape;
}

std::string Utc(std::time_t seconds, long millis) {
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

// The fields name a real day and time (no 30 February, no 24:00): a round trip through timegm,
// which would carry them over, leaves them as they were.
bool RealDayAndTime(const tm& fields) {
  tm copy = fields;
  copy.tm_isdst = 0;
  const std::time_t seconds = timegm(&copy);
  tm back{};
  gmtime_r(&seconds, &back);
  return back.tm_year == fields.tm_year && back.tm_mon == fields.tm_mon &&
         back.tm_mday == fields.tm_mday && back.tm_hour == fields.tm_hour &&
         back.tm_min == fields.tm_min && back.tm_sec == fields.tm_sec;
}

}  // namespace

std::optional<std::string> HistoryTime(const std::string& text, TimeBound bound, timespec now) {
  if (text == "now") return Utc(now.tv_sec, now.tv_nsec / 1000000);
  std::smatch parts;
  if (!std::regex_match(text, parts, Shape())) return std::nullopt;
  tm fields{};
  if (strptime(parts[1].str().c_str(), "%Y-%m-%d", &fields) == nullptr) return std::nullopt;
  const bool dateAlone = !parts[2].matched;
  if (!dateAlone) {
    const std::string clock = parts[2].str();
    if (parts[3].matched && clock.size() == 5) return std::nullopt;  // a fraction of a minute
    const char* format = clock.size() == 5 ? "%H:%M" : "%H:%M:%S";
    const char* end = strptime(clock.c_str(), format, &fields);
    if (end == nullptr || *end != '\0') return std::nullopt;
  }
  if (!RealDayAndTime(fields)) return std::nullopt;
  long millis = 0;
  if (parts[3].matched) millis = std::stol((parts[3].str() + "00").substr(0, 3));
  std::time_t seconds = 0;
  if (parts[4].matched) {
    tm zone{};
    const std::string offset = parts[4].str();
    const char* end = strptime(offset.c_str(), "%z", &zone);
    if (end == nullptr || *end != '\0') return std::nullopt;
    tm utc = fields;
    seconds = timegm(&utc) - zone.tm_gmtoff;
  } else {
    // Local time, with the zone's daylight saving as it was on that day.
    if (dateAlone && bound == TimeBound::kUntil) ++fields.tm_mday;
    tm local = fields;
    local.tm_isdst = -1;
    seconds = mktime(&local);
    if (dateAlone && bound == TimeBound::kUntil) {
      // The end of the day: the last millisecond before the next one starts.
      --seconds;
      millis = 999;
    }
  }
  return Utc(seconds, millis);
}

std::optional<std::string> HistoryTime(const std::string& text, TimeBound bound) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return HistoryTime(text, bound, now);
}

}  // namespace cli::store
