#include "cli/store/history.h"

#include <algorithm>

#include "cli/store/run_store.h"
#include "cli/terminal/columns.h"

namespace cli::store {
namespace {

// A value as a CSV or table cell: text as it is, numbers as JSON writes them, null empty.
std::string Cell(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string ResultCell(const nlohmann::json& row) {
  std::string result = Cell(row["result"]);
  if (row["failure_code"].is_number_integer()) {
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
    cells.push_back({Cell(row["started_at"]), Cell(row["station"]), Cell(row["slot"]),
                     Cell(row["info"]), ResultCell(row), Cell(row["image_version"]),
                     Cell(row["records_sent"]) + "/" + Cell(row["records_total"])});
  }
  std::vector<int> widths;
  for (const std::string& h : heading) widths.push_back(DisplayWidth(h));
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
  }
  const auto lineOf = [&widths](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += c + 1 == line.size() ? line[c] : Padded(line[c], widths[c]) + "  ";
    }
    return text + "\n";
  };
  std::string out = lineOf(heading);
  for (const auto& line : cells) out += lineOf(line);
  return out;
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
    return false;
  }
  return true;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvHeader() {
  std::string out;
  const std::vector<std::string>& columns = RunColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) out += (c == 0 ? "" : ",") + columns[c];
  return out + "\r\n";
}

void AppendCsvRow(const Statement& row, std::string* out) {
  for (int c = 0; c < row.Columns(); ++c) {
    if (c > 0) *out += ',';
    switch (row.Type(c)) {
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
        *out += CsvField(row.Text(c));
        break;
    }
  }
  *out += "\r\n";
}

std::string FormatHistory(const std::vector<nlohmann::json>& rows, HistoryFormat format) {
  switch (format) {
    case HistoryFormat::kTable:
      return Table(rows);
    case HistoryFormat::kJson: {
      std::string out;
      for (const nlohmann::json& row : rows) {
        out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      }
      return out;
    }
    case HistoryFormat::kCsv:
      break;
  }
  std::string out = CsvHeader();
  const std::vector<std::string>& columns = RunColumns();
  for (const nlohmann::json& row : rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const nlohmann::json& value = row[columns[c]];
      // The candidates as a JSON array in one field.
      out += (c == 0 ? "" : ",") + CsvField(value.is_array() ? value.dump() : Cell(value));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace cli::store
