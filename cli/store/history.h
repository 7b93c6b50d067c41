// --history: the runs a store holds, filtered, as a table for people, CSV for a spreadsheet
// (RFC 4180: a header row, quoted fields, CR LF) or JSON lines for programs. What it prints is
// inert: a CSV field a spreadsheet would take for a formula is quoted and starts with ', and the
// table shows a device's control characters escaped, never raw.
#pragma once

#include <functional>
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

// The output as the rows come: CSV and JSON lines are handed to `write` in pieces as they fill,
// never held whole; the table (for people, its columns as wide as their widest cell) is written
// by Finish.
class HistoryWriter {
 public:
  HistoryWriter(HistoryFormat format, std::function<void(const std::string&)> write);
  // A row as an object keyed by RunColumns().
  void Take(const nlohmann::json& row);
  // A row of the station's store, as the query gives it (CSV without a detour through JSON).
  void Take(const Statement& row);
  void Finish();
  long Rows() const { return rows_; }

 private:
  void Out(bool last);

  HistoryFormat format_;
  std::function<void(const std::string&)> write_;
  std::string pending_;
  std::vector<nlohmann::json> table_;
  long rows_ = 0;
};

// CSV written as the rows come, for an export of a whole shift: the header row, then each row.
std::string CsvHeader();
void AppendCsvRow(const Statement& row, std::string* out);

// One text field of CSV: quoted as RFC 4180 needs, and one a spreadsheet would read as a formula
// (it starts with =, +, -, @, a tab or a CR) quoted and led by ', as OWASP advises.
std::string CsvField(const std::string& text);

// `text` for a terminal: control characters (C0, DEL, C1) and the marks that reorder what is
// shown (bidirectional overrides) as \x1b or \u202e.
std::string Inert(const std::string& text);

}  // namespace cli::store
