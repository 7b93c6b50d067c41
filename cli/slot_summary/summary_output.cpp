/*
 * Turns the counted slots into one text for the output form asked for. FormatSummary hands the
 * list to the table, CSV or JSON lines writer, and each of them makes one row per slot in the
 * order given. The writers share the order of failure codes from Codes and their names from
 * CodeName, so a code reads the same in each form. Nothing is kept between calls.
 */
#include "cli/slot_summary/summary_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/terminal/columns.h"

namespace cli::slot_summary {
namespace {

// Pads to three digits, so 9 gives "009"; a longer code such as 1234 keeps its digits.
std::string CodeName(int code) {
  if (code == 0) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%03d", code);
  return text;
}

// The codes in order, a failure without one last.
std::vector<std::pair<int, long>> Codes(const SlotUnits& slot) {
  std::vector<std::pair<int, long>> codes(slot.failedByCode.begin(), slot.failedByCode.end());
  // The stable partition moves only code 0 to the end and leaves the others in the order they
  // came.
  std::stable_partition(codes.begin(), codes.end(), [](const auto& c) { return c.first != 0; });
  return codes;
}

// A tenth of a percent, cut: 9,999 ok of 10,000 is 99.9 %, never 100.0 %.
std::string Percent(const SlotUnits& slot) {
  const long units = slot.ok + slot.Failed();
  // Whole-number division does the cutting: 2 ok and 1 failed give 2000 / 3 = 666, shown as "66.6
  // %". A slot without units shows 0.0 % instead of dividing by zero.
  const long tenths = units == 0 ? 0 : slot.ok * 1000 / units;
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%ld %%", tenths / 10, tenths % 10);
  return text;
}

std::string Table(const std::vector<SlotUnits>& slots) {
  const std::vector<std::string> heading = {"station", "slot",  "label",         "ok",
                                            "failed",  "yield", "failed by code"};
  // Numbers are set right, the texts left.
  const std::vector<bool> right = {false, false, false, true, true, true, false};
  std::vector<std::vector<std::string>> cells;
  for (const SlotUnits& slot : slots) {
    // Escaped before the widths are taken, so that what is measured is what gets printed.
    cells.push_back({store::Inert(slot.station), store::Inert(slot.slot.value_or("")),
                     store::Inert(slot.label.value_or("")), std::to_string(slot.ok),
                     std::to_string(slot.Failed()), Percent(slot), CodesText(slot)});
  }
  std::vector<int> widths;
  for (const std::string& h : heading) widths.push_back(DisplayWidth(h));
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      // Each width covers the heading and every cell of its column, so the padding computed in
      // lineOf can't go below zero.
      widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
  }
  const auto lineOf = [&](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      const std::string pad(static_cast<std::size_t>(widths[c] - DisplayWidth(line[c])), ' ');
      if (c + 1 == line.size()) {
        text += line[c];
      } else {
        text += (right[c] ? pad + line[c] : line[c] + pad) + "  ";
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = lineOf(heading);
  for (const auto& line : cells) out += lineOf(line);
  return out;
}

std::string Csv(const std::vector<SlotUnits>& slots) {
  std::string out = "station,slot,label,ok,failed,yield,failed_by_code\r\n";
  for (const SlotUnits& slot : slots) {
    // Two or more codes are joined with commas, so their text passes through CsvField like the
    // names.
    out += store::CsvField(slot.station) + "," + store::CsvField(slot.slot.value_or("")) + "," +
           store::CsvField(slot.label.value_or("")) + "," + std::to_string(slot.ok) + "," +
           std::to_string(slot.Failed()) + "," + nlohmann::json(slot.Yield()).dump() + "," +
           store::CsvField(CodesText(slot)) + "\r\n";
  }
  return out;
}

std::string JsonLines(const std::vector<SlotUnits>& slots) {
  std::string out;
  for (const SlotUnits& slot : slots) {
    // Starts as an object, so a slot without failures gives {} rather than null. The ordered type
    // keeps "none" last.
    nlohmann::ordered_json codes = nlohmann::ordered_json::object();
    for (const auto& [code, units] : Codes(slot)) codes[CodeName(code)] = units;
    nlohmann::ordered_json row = {
        {"station", slot.station},
        {"slot", slot.slot ? nlohmann::ordered_json(*slot.slot) : nlohmann::ordered_json()},
        {"label", slot.label ? nlohmann::ordered_json(*slot.label) : nlohmann::ordered_json()},
        {"ok", slot.ok},
        {"failed", slot.Failed()},
        {"yield", slot.Yield()},
        {"failed_by_code", codes}};
    // Invalid UTF-8 in a name is replaced; with the default handler dump would throw and the whole
    // summary would be lost.
    out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  return out;
}

}  // namespace

std::string CodesText(const SlotUnits& slot) {
  std::string text;
  for (const auto& [code, units] : Codes(slot)) {
    text += (text.empty() ? "" : ", ") + CodeName(code) + ": " + std::to_string(units);
  }
  return text;
}

std::string FormatSummary(const std::vector<SlotUnits>& slots, store::HistoryFormat format) {
  switch (format) {
    case store::HistoryFormat::kCsv:
      return Csv(slots);
    case store::HistoryFormat::kJson:
      return JsonLines(slots);
    case store::HistoryFormat::kTable:
      break;
  }
  return Table(slots);
}

}  // namespace cli::slot_summary
