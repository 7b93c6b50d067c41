// The times of --since and --until, read the same way for the station's store and the line's:
// ISO 8601 dates and times, with an offset or without one (then local time), or `now`.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace cli::store {

enum class TimeBound { kSince, kUntil };

// `text` as the rows keep their times (UTC, "2026-12-16T23:03:12.012Z"), or nothing when it is
// none of the forms taken. A date alone as --until is the end of that day; `now` is `now`.
std::optional<std::string> HistoryTime(const std::string& text, TimeBound bound, timespec now);

// The same against the clock.
std::optional<std::string> HistoryTime(const std::string& text, TimeBound bound);

}  // namespace cli::store
