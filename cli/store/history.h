// --history: the runs a store holds, filtered, as a table for people, CSV for a spreadsheet
// (RFC 4180: a header row, quoted fields, CR LF) or JSON lines for programs.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/store/sqlite.h"

namespace cli::store {

enum class HistoryFormat { kTable, kCsv, kJson };

// false for a name that is none of table, csv, json.
bool ParseHistoryFormat(const std::string& text, HistoryFormat* format);

// The whole output for `rows` (objects keyed by RunColumns()).
std::string FormatHistory(const std::vector<nlohmann::json>& rows, HistoryFormat format);

// CSV written as the rows come, for an export of a whole shift: the header row, then each row.
std::string CsvHeader();
void AppendCsvRow(const Statement& row, std::string* out);

// One CSV field as RFC 4180 quotes it.
std::string CsvField(const std::string& text);

}  // namespace cli::store
