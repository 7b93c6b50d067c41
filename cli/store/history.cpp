/*
 * Turns stored runs into a table, CSV or JSON lines. HistoryWriter takes rows either as JSON
 * objects or straight from a SQLite statement. CSV and JSON rows collect in one pending buffer
 * that is handed on whenever it is large enough, while table rows are held until Finish, since
 * column widths depend on every row. Finish has to follow the last row in every format, or the
 * rest of the buffer is never written.
 */
#include "cli/store/history.h"

#include <algorithm>
#include <cstdio>

#include "cli/store/run_store.h"
#include "cli/terminal/columns.h"
#include "cli/texts/valid_utf8.h"

namespace cli::store {
namespace {

// Output goes out in pieces of this size.
constexpr std::size_t kPiece = 1 << 16;

// The stages' seconds are real numbers in both stores; the line's JSON writes 48.0 as 48.
bool IsSeconds(const std::string& column) {
  // The length test comes first because size() - 8 would wrap around for a shorter name.
  return column.size() > 8 && column.compare(column.size() - 8, 8, "_seconds") == 0;
}

// A value as a CSV or table cell: text as it is (valid UTF-8), numbers as JSON writes them, a
// list (the candidates) as its JSON, null empty.
std::string Cell(const std::string& column, const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return ValidUtf8(value.get<std::string>());
  // Going through double makes an integer 48 come out as 48.0, so both stores print the same text.
  if (value.is_number() && IsSeconds(column)) return nlohmann::json(value.get<double>()).dump();
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Cell(const nlohmann::json& row, const std::string& column) {
  // A column the row lacks reads as empty, just as a null does.
  return row.contains(column) ? Cell(column, row[column]) : std::string();
}

std::string ResultCell(const nlohmann::json& row) {
  std::string result = Cell(row, "result");
  // The code is added only when it is an integer, so a null or absent one leaves the result alone.
  // "failed" with code 9 becomes "failed 009".
  if (row.contains("failure_code") && row["failure_code"].is_number_integer()) {
    const int code = row["failure_code"].get<int>();
    char text[8];
    std::snprintf(text, sizeof text, " %03d", code);
    result += text;
  }
  return result;
}

std::string Table(const std::vector<nlohmann::json>& rows) {
  const std::vector<std::string> heading = {"started (UTC)", "station", "slot",   "unit",
                                            "result",        "image",   "records"};
  std::vector<std::vector<std::string>> cells;
  for (const nlohmann::json& row : rows) {
    cells.push_back({Cell(row, "started_at"), Cell(row, "station"), Cell(row, "slot"),
                     Cell(row, "info"), ResultCell(row), Cell(row, "image_version"),
                     Cell(row, "records_sent") + "/" + Cell(row, "records_total")});
    // Escaping has to come before the widths are measured: one ESC byte grows to the four
    // characters \x1b. It also turns a line feed into \x0a, which keeps each run on one line.
    for (std::string& cell : cells.back()) cell = Inert(cell);
  }
  std::vector<int> widths;
  for (const std::string& h : heading) widths.push_back(DisplayWidth(h));
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      // Each row has as many cells as the heading, so c stays within widths.
      widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
  }
  const auto lineOf = [&widths](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      // The last column is not padded, so lines carry no trailing blanks.
      text += c + 1 == line.size() ? line[c] : Padded(line[c], widths[c]) + "  ";
    }
    return text + "\n";
  };
  std::string out = lineOf(heading);
  for (const auto& line : cells) out += lineOf(line);
  return out;
}

void AppendCsvRow(const nlohmann::json& row, std::string* out) {
  const std::vector<std::string>& columns = RunColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) *out += ',';
    // A missing column counts as null and still takes its place between the commas, which keeps
    // later fields under their headings.
    const nlohmann::json& value = row.contains(columns[c]) ? row[columns[c]] : nlohmann::json();
    // Numbers bypass CsvField, which would take the minus sign of a negative one for the start of
    // a formula and turn it into quoted text.
    const std::string cell = Cell(columns[c], value);
    *out += value.is_number() || value.is_null() ? cell : CsvField(cell);
  }
  *out += "\r\n";
}

void AppendJsonRow(const nlohmann::json& row, std::string* out) {
  nlohmann::json same = row;
  // Seconds as real numbers, whichever store the row comes from.
  for (auto& [column, value] : same.items()) {
    // Only numbers are converted; a null stays null.
    if (IsSeconds(column) && value.is_number()) value = value.get<double>();
  }
  *out += same.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The marks that turn the order of what follows them (bidirectional embeddings, overrides and
// isolates, and the directional marks), as UTF-8.
bool ReordersText(const std::string& text, std::size_t at, std::size_t* length) {
  static const char* const kMarks[] = {"\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d",
                                       "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (const char* mark : kMarks) {
    const std::string m = mark;
    // compare stops at the end of the text, so a mark cut short there does not match. A match
    // therefore guarantees that all its bytes are present, which Inert relies on when it reads the
    // two bytes after the first.
    if (text.compare(at, m.size(), m) == 0) {
      *length = m.size();
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseHistoryFormat(const std::string& text, HistoryFormat* format) {
  if (text == "table") {
    *format = HistoryFormat::kTable;
  } else if (text == "csv") {
    *format = HistoryFormat::kCsv;
  } else if (text == "json") {
    *format = HistoryFormat::kJson;
  } else {
    // An unknown name leaves *format as it was. The comparison is exact, so "CSV" is refused.
    return false;
  }
  return true;
}

std::string CsvField(const std::string& text) {
  // Only the first character decides. =1+1 becomes "'=1+1", while a"b is no formula and becomes
  // "a""b" through the doubling of quotes below.
  const bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = formula ? "\"'" : "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Inert(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char escaped[16];
    // The byte is unsigned, so the bytes of multi-byte characters, 0x80 and up, are not mistaken
    // for controls here.
    if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      ++at;
    } else if (byte == 0xc2 && at + 1 < text.size() &&
               static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
      // C1 controls (U+0080..U+009F): CSI among them starts an escape sequence on its own.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
      shown += escaped;
      at += 2;
    } else if (ReordersText(text, at, &length)) {
      // U+2066 and the like, three bytes each: E2 80 xx or E2 81 xx.
      const int low = (static_cast<unsigned char>(text[at + 1]) & 0x3f) << 6 |
                      (static_cast<unsigned char>(text[at + 2]) & 0x3f);
      std::snprintf(escaped, sizeof escaped, "\\u%04x", 0x2000 | low);
      shown += escaped;
      at += length;
    } else {
      // Other bytes are copied one at a time, so a longer character passes through unchanged over
      // several rounds.
      shown += text[at];
      ++at;
    }
  }
  return shown;
}

std::string CsvHeader() {
  std::string out;
  const std::vector<std::string>& columns = RunColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) out += (c == 0 ? "" : ",") + columns[c];
  return out + "\r\n";
}

void AppendCsvRow(const Statement& row, std::string* out) {
  // Values are written by position, without looking at names, so the query must select its columns
  // in the order of RunColumns() for them to match CsvHeader.
  for (int c = 0; c < row.Columns(); ++c) {
    if (c > 0) *out += ',';
    switch (row.Type(c)) {
      // A null writes nothing, but its comma is already out, so the field stays in place and
      // empty.
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        *out += std::to_string(row.Integer(c));
        break;
      case SQLITE_FLOAT:
        // As the JSON formats write it: the shortest text that reads back the same.
        *out += nlohmann::json(row.Real(c)).dump();
        break;
      default:
        // Rows of an older program may hold bytes that are not UTF-8.
        *out += CsvField(ValidUtf8(row.Text(c)));
        break;
    }
  }
  *out += "\r\n";
}

HistoryWriter::HistoryWriter(HistoryFormat format, std::function<void(const std::string&)> write)
    : format_(format), write_(std::move(write)) {
  // The header waits in the buffer from the start, so an export without rows still has it once
  // Finish is called.
  if (format_ == HistoryFormat::kCsv) pending_ = CsvHeader();
}

void HistoryWriter::Take(const nlohmann::json& row) {
  ++rows_;
  switch (format_) {
    case HistoryFormat::kTable:
      // The row is copied and nothing becomes pending, so the table format skips Out until Finish.
      table_.push_back(row);
      return;
    case HistoryFormat::kCsv:
      AppendCsvRow(row, &pending_);
      break;
    case HistoryFormat::kJson:
      AppendJsonRow(row, &pending_);
      break;
  }
  Out(false);
}

void HistoryWriter::Take(const Statement& row) {
  if (format_ != HistoryFormat::kCsv) {
    // The other Take counts this row itself. Counting before this branch would count it twice.
    Take(RunRow(row));
    return;
  }
  ++rows_;
  AppendCsvRow(row, &pending_);
  Out(false);
}

void HistoryWriter::Out(bool last) {
  // The size is checked only after a whole row was added, so a piece may exceed kPiece but always
  // ends at a row's end. An empty buffer is never handed on: JSON without rows makes no call to
  // write_.
  if (pending_.empty() || (!last && pending_.size() < kPiece)) return;
  write_(pending_);
  pending_.clear();
}

void HistoryWriter::Finish() {
  if (format_ == HistoryFormat::kTable) {
    // Without rows this is still the heading line. A second Finish would write that heading again,
    // so call it once.
    pending_ = Table(table_);
    table_.clear();
  }
  Out(true);
}

std::string FormatHistory(const std::vector<nlohmann::json>& rows, HistoryFormat format) {
  std::string out;
  // The pieces are joined in the order they arrive, so the result equals what a streaming caller
  // receives. out is complete only after Finish.
  HistoryWriter writer(format, [&out](const std::string& piece) { out += piece; });
  for (const nlohmann::json& row : rows) writer.Take(row);
  writer.Finish();
  return out;
}

}  // namespace cli::store
