/*
 * Counts units by slot in either store and gathers the groups into sorted rows. CountStoreUnits
 * and CountLineUnits ask the same question in their own SQL and hand each group to the caller's
 * function; SlotSummary::Take adds them up by station, slot and label. Groups handed over before a
 * failure are not taken back, so a caller must look at the returned text before it uses the sums.
 */
#include "cli/slot_summary/slot_summary.h"

#include <string.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/store/store_texts.h"
#include "cli/encoding/valid_utf8.h"

namespace cli::slot_summary {
namespace {

std::optional<std::string> TextOrNull(const store::Statement& row, int column) {
  // NULL is kept apart from an empty text: a run of no slot is not a run of a slot with an empty
  // name.
  if (row.IsNull(column)) return std::nullopt;
  return row.Text(column);
}

std::optional<std::string> TextOrNull(const nlohmann::json& row, const char* key) {
  // The key is looked for first, since reading an absent one from a const object is undefined; a
  // JSON null, as a NULL column gives, is no string and becomes nullopt.
  if (!row.contains(key) || !row[key].is_string()) return std::nullopt;
  return row[key].get<std::string>();
}

std::optional<std::string> Valid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ValidUtf8(*text);
}

// What a slot is called on the floor: its label, else its name.
const std::string& Shown(const SlotUnits& slot) {
  // Static because a reference to it is returned and must outlive the call.
  static const std::string none;
  if (slot.label) return *slot.label;
  return slot.slot ? *slot.slot : none;
}

bool NaturalLess(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // True only when the first is absent and the second is not; two absent ones are equal, as a
  // sort's comparison must have it.
  if (!a || !b) return !a && b;  // no slot (or label) first
  return NaturalLess(*a, *b);
}

// The window as the rows keep their times, read as --history reads them; empty, or the error.
std::string Times(const SummaryWindow& window, std::string* since, std::string* until) {
  store::HistoryFilter filter;
  filter.since = window.since;
  filter.until = window.until;
  return store::HistoryTimes(filter, since, until);
}

}  // namespace

long SlotUnits::Failed() const {
  long failed = 0;
  for (const auto& [code, units] : failedByCode) failed += units;
  return failed;
}

double SlotUnits::Yield() const {
  const long units = ok + Failed();
  // 45 ok and 5 failed give 0.9; no units give 0 instead of a division by zero.
  return units == 0 ? 0.0 : static_cast<double>(ok) / static_cast<double>(units);
}

bool NaturalLess(const std::string& a, const std::string& b) {
  // glibc's version order: digits as numbers. It reads up to a NUL, which no name holds; names
  // equal that far are told apart by their bytes.
  const int order = strverscmp(a.c_str(), b.c_str());
  return order != 0 ? order < 0 : a < b;
}

std::string CountStoreUnits(store::RunStore& store, const SummaryWindow& window,
                            const std::function<void(const UnitCount&)>& take) {
  std::string since;
  std::string until;
  // A bound left empty here adds no condition and no value to the query below.
  if (std::string error = Times(window, &since, &until); !error.empty()) return error;
  std::string sql =
      "SELECT station, slot, label, result = 'ok', failure_code, count(*) FROM runs "
      "WHERE result IN ('ok', 'failed')";
  if (!since.empty()) sql += " AND started_at >= ?";
  if (!until.empty()) sql += " AND started_at <= ?";
  // One slot can come as several groups: 45 ok, 3 failed with code 7 and 2 with code 12 are three
  // rows, which SlotSummary::Take joins again.
  sql += " GROUP BY station, slot, label, result, failure_code";
  store::Database& db = store.database();
  store::Statement query(db, sql);
  if (!query.Prepared()) return db.Error();
  // Bound in the order the conditions were added, counting from 1: with no start given, the end of
  // the window is parameter 1.
  int i = 0;
  if (!since.empty()) query.Bind(++i, since);
  if (!until.empty()) query.Bind(++i, until);
  while (query.Step()) {
    UnitCount count;
    count.station = query.Text(0);
    count.slot = TextOrNull(query, 1);
    count.label = TextOrNull(query, 2);
    count.ok = query.Integer(3) != 0;
    count.failureCode = count.ok ? 0 : static_cast<int>(query.Integer(4));
    count.units = static_cast<long>(query.Integer(5));
    take(count);
  }
  // Step ends the loop both after the last row and on an error, so only Failed tells a full count
  // from one cut short.
  if (!query.Failed()) return {};
  return db.ErrorCode() == SQLITE_CORRUPT ? store::StoreDamaged(store.Path(), db.Error())
                                          : db.Error();
}

std::string CountLineUnits(store::PgConnection& line, const SummaryWindow& window,
                           const std::function<void(const UnitCount&)>& take) {
  std::string since;
  std::string until;
  if (std::string error = Times(window, &since, &until); !error.empty()) return error;
  // Each group is built as one JSON text, so that a row arrives as a single value and NULLs stay
  // apart from empty texts.
  std::string sql =
      "SELECT json_build_object('station', station, 'slot', slot, 'label', label, 'ok', "
      "result = 'ok', 'code', failure_code, 'units', count(*))::text FROM runs "
      "WHERE result IN ('ok', 'failed')";
  std::vector<std::optional<std::string>> values;
  if (!since.empty()) {
    values.push_back(since);
    // Numbered after the value is added, so the placeholder always matches its place: $1 for the
    // first bound given, whichever it is.
    sql += " AND started_at >= $" + std::to_string(values.size()) + "::timestamptz";
  }
  if (!until.empty()) {
    values.push_back(until);
    sql += " AND started_at <= $" + std::to_string(values.size()) + "::timestamptz";
  }
  sql += " GROUP BY station, slot, label, result, failure_code";
  std::string unreadable;
  const store::PgResult end = line.EachRow(sql, values, [&](const std::string& text) {
    // Parsed without exceptions: malformed text gives a discarded value, which is no object and
    // fails the next check.
    const nlohmann::json row = nlohmann::json::parse(text, nullptr, false);
    if (!row.is_object() || !row["station"].is_string() || !row["units"].is_number_integer()) {
      // An unreadable row does not stop the reading: later groups are still taken, the last bad
      // row is kept, and the whole count is reported as failed at the end.
      unreadable = text;
      return;
    }
    UnitCount count;
    count.station = row["station"].get<std::string>();
    count.slot = TextOrNull(row, "slot");
    count.label = TextOrNull(row, "label");
    count.ok = row["ok"] == true;
    // A failure whose code is null counts under 0, the key for failures without a code.
    count.failureCode = !count.ok && row["code"].is_number_integer() ? row["code"].get<int>() : 0;
    count.units = row["units"].get<long>();
    take(count);
  });
  // The query's own error comes before that of an unreadable row.
  if (!end.Ok()) return end.Error();
  return unreadable.empty() ? std::string()
                            : "the line's store gave an unreadable row: " + unreadable;
}

void SlotSummary::Take(const UnitCount& count) {
  const std::string station = ValidUtf8(count.station);
  const std::optional<std::string> slot = Valid(count.slot);
  const std::optional<std::string> label = Valid(count.label);
  // A key's first group creates its entry with zero counts and later ones add to it. The key is
  // made of the repaired texts, so names that become equal once valid share one row.
  SlotUnits& units = slots_[Key{station, slot, label}];
  units.station = station;
  units.slot = slot;
  units.label = label;
  if (count.ok) {
    units.ok += count.units;
  } else {
    units.failedByCode[count.failureCode] += count.units;
  }
}

std::vector<SlotUnits> SlotSummary::Slots() const {
  std::vector<SlotUnits> slots;
  slots.reserve(slots_.size());
  for (const auto& [key, units] : slots_) slots.push_back(units);
  std::sort(slots.begin(), slots.end(), [](const SlotUnits& a, const SlotUnits& b) {
    if (a.station != b.station) return NaturalLess(a.station, b.station);
    // Compared by what is shown, so a labelled slot and an unlabelled one sort together by label
    // and name. Equal shown names, such as two slots both labelled Bay 2, are then ordered by slot
    // and last by label, which leaves no two different keys tied.
    if (Shown(a) != Shown(b)) return NaturalLess(Shown(a), Shown(b));
    if (a.slot != b.slot) return NaturalLess(a.slot, b.slot);
    return NaturalLess(a.label, b.label);
  });
  return slots;
}

}  // namespace cli::slot_summary
