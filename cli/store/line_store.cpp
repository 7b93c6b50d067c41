#include "cli/store/line_store.h"

#include <algorithm>

#include "cli/store/store_texts.h"
#include "cli/encoding/valid_utf8.h"

namespace cli::store {
namespace {

// Taken by every station for the migration: one at a time makes or changes the tables.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(5734017)";

// The line's type of a field.
std::string LineColumnDefinition(const RunField& field) {
  std::string type;
  switch (field.type) {
    case FieldType::kId:
      return std::string(field.column) + " uuid PRIMARY KEY";
    case FieldType::kText:
      type = "text";
      break;
    case FieldType::kCount:
      type = "integer";
      break;
    case FieldType::kReal:
      type = "double precision";
      break;
    case FieldType::kList:
      type = "jsonb";
      break;
    case FieldType::kStart:
    case FieldType::kEnd:
      type = "timestamptz";
      break;
  }
  return std::string(field.column) + " " + type + (field.nullable ? "" : " NOT NULL");
}

// The statements that take the line's schema from the version before `version` to it: the table
// with the record's first columns, or the columns a later version added, and their indexes.
std::string LineMigrationTo(int version) {
  std::string sql;
  if (version == 1) {
    sql = "CREATE TABLE runs (";
    for (const RunField& field : RunFields()) {
      if (field.column != nullptr && field.lineSince == 1) {
        sql += LineColumnDefinition(field) + ", ";
      }
    }
    sql += "uploaded_at timestamptz NOT NULL DEFAULT now());";
    // --history --unit looks for a part of the line.
    sql += "CREATE INDEX runs_info ON runs (info);";
  }
  for (const RunField& field : RunFields()) {
    if (field.column == nullptr || field.lineSince != version) continue;
    if (version > 1) sql += "ALTER TABLE runs ADD COLUMN " + LineColumnDefinition(field) + ";";
    if (field.indexed) {
      sql += std::string("CREATE INDEX runs_") + field.column + " ON runs (" + field.column + ");";
    }
  }
  return sql;
}

// A column as the line is sent it: text as valid UTF-8 (rows of an older program may hold other
// bytes), a real number in its shortest text that reads back the same (SQLite's own text keeps
// only 15 digits).
std::optional<std::string> Param(const Statement& row, int column) {
  switch (row.Type(column)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_FLOAT:
      return nlohmann::json(row.Real(column)).dump();
    case SQLITE_INTEGER:
      return std::to_string(row.Integer(column));
    default:
      return ValidUtf8(row.Text(column));
  }
}

// A failure that is the row's own content, not the line's state.
bool RefusedForContent(const PgResult& result) {
  return result.SqlState().rfind("22", 0) == 0;
}

}  // namespace

std::string CheckConninfo(const std::string& conninfo) {
  std::string error;
  const auto options = ConninfoOptions(conninfo, &error);
  if (!error.empty()) return BadConninfo(error);
  for (const auto& [keyword, value] : options) {
    if (keyword == "password" && !value.empty()) return PasswordInConninfo();
  }
  return {};
}

std::string MigrateLineStore(PgConnection& line) {
  const auto failed = [&line](const PgResult& result) {
    line.Exec("ROLLBACK");
    return result.Error();
  };
  PgResult begun = line.Exec("BEGIN");
  if (!begun.Ok()) return begun.Error();
  PgResult locked = line.Exec(kMigrationLock);
  if (!locked.Ok()) return failed(locked);
  // The tables belong to the database's owner when the station's role is one of its members, so
  // that every station of the line (each a member) may write them, whichever made them.
  PgResult owner = line.Exec(
      "SELECT quote_ident(r.rolname) FROM pg_database d JOIN pg_roles r ON r.oid = d.datdba "
      "WHERE d.datname = current_database() AND pg_has_role(d.datdba, 'MEMBER')");
  if (!owner.Ok()) return failed(owner);
  if (owner.Rows() == 1) {
    PgResult role = line.Script("SET LOCAL ROLE " + owner.Text(0, 0));
    if (!role.Ok()) return failed(role);
  }
  PgResult made = line.Exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
  if (!made.Ok()) return failed(made);
  PgResult current = line.Exec("SELECT coalesce(max(version), 0) FROM schema_version");
  if (!current.Ok() || current.Rows() != 1) return failed(current);
  const int version = std::stoi(current.Text(0, 0));
  if (version > LineSchemaVersion()) {
    line.Exec("ROLLBACK");
    return LineSchemaNewer(version, LineSchemaVersion());
  }
  for (int next = version + 1; next <= LineSchemaVersion(); ++next) {
    PgResult step = line.Script(LineMigrationTo(next));
    if (!step.Ok()) return failed(step);
    PgResult noted =
        line.Exec("INSERT INTO schema_version(version) VALUES ($1)", {std::to_string(next)});
    if (!noted.Ok()) return failed(noted);
  }
  PgResult committed = line.Exec("COMMIT");
  return committed.Ok() ? std::string() : committed.Error();
}

int LineSchemaVersion() {
  return NewestLineColumns();
}

long Waiting(RunStore& local) {
  return local.Waiting();
}

long SetAside(RunStore& local) {
  Statement count(local.database(), "SELECT count(*) FROM set_aside");
  return count.Step() ? static_cast<long>(count.Integer(0)) : -1;
}

namespace {

// INSERT of `rows` rows of every column, each run once in the line.
std::string InsertSql(std::size_t rows) {
  const std::vector<std::string>& columns = RunColumns();
  std::string insert = "INSERT INTO runs (";
  for (std::size_t c = 0; c < columns.size(); ++c) insert += (c == 0 ? "" : ", ") + columns[c];
  insert += ") VALUES ";
  int n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    insert += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      insert += (c == 0 ? "$" : ", $") + std::to_string(++n);
      if (FieldOf(columns[c])->type == FieldType::kList) insert += "::jsonb";
    }
    insert += ")";
  }
  return insert + " ON CONFLICT (run_id) DO NOTHING";
}

// The runs leave the outbox (the line has them, or they are set aside with `reasons`).
std::string LeaveOutbox(Database& db, const std::vector<std::string>& ids,
                        const std::vector<std::string>& reasons) {
  Transaction transaction(db, true);
  if (!transaction.Begun()) return db.Error();
  Statement remove(db, "DELETE FROM outbox WHERE run_id = ?");
  Statement aside(db,
                  "INSERT OR REPLACE INTO set_aside(run_id, reason, set_aside_at) "
                  "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    remove.Reset();
    remove.Bind(1, ids[i]);
    remove.Step();
    if (remove.Failed()) return db.Error();
    if (reasons.empty()) continue;
    aside.Reset();
    aside.Bind(1, ids[i]);
    aside.Bind(2, reasons[i]);
    aside.Step();
    if (aside.Failed()) return db.Error();
  }
  return transaction.Commit() ? std::string() : db.Error();
}

}  // namespace

UploadStep UploadBatch(RunStore& local, PgConnection& line, int batch) {
  UploadStep step;
  const std::vector<std::string>& columns = RunColumns();
  std::string select = "SELECT ";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    select += (c == 0 ? "r." : ", r.") + columns[c];
  }
  select += " FROM outbox o JOIN runs r USING (run_id) LIMIT ?";
  std::vector<std::optional<std::string>> values;
  std::vector<std::string> ids;
  // A store moved away sends what it held first.
  Database& outbox = local.Outbox();
  {
    Statement rows(outbox, select);
    rows.Bind(1, std::int64_t{batch});
    while (rows.Step()) {
      for (int c = 0; c < static_cast<int>(columns.size()); ++c) values.push_back(Param(rows, c));
      ids.push_back(rows.Text(0));
    }
    if (rows.Failed()) {
      step.error = outbox.Error();
      step.waiting = Waiting(local);
      return step;
    }
  }
  if (!ids.empty()) {
    PgResult copied = line.Exec(InsertSql(ids.size()), values);
    if (copied.Ok()) {
      // The line has them (autocommit): only now do they leave the outbox.
      step.error = LeaveOutbox(outbox, ids, {});
      if (step.error.empty()) step.uploaded = static_cast<long>(ids.size());
    } else if (!RefusedForContent(copied)) {
      step.error = copied.Error();
    } else {
      // Some row's content: each goes alone, and the ones refused are set aside.
      const std::size_t width = columns.size();
      for (std::size_t r = 0; r < ids.size() && step.error.empty(); ++r) {
        const std::vector<std::optional<std::string>> one(
            values.begin() + static_cast<long>(r * width),
            values.begin() + static_cast<long>((r + 1) * width));
        PgResult alone = line.Exec(InsertSql(1), one);
        if (alone.Ok()) {
          step.error = LeaveOutbox(outbox, {ids[r]}, {});
          step.uploaded += step.error.empty() ? 1 : 0;
        } else if (RefusedForContent(alone)) {
          step.error = LeaveOutbox(outbox, {ids[r]}, {alone.Error()});
          step.setAside += step.error.empty() ? 1 : 0;
        } else {
          step.error = alone.Error();
        }
      }
    }
  }
  step.waiting = Waiting(local);
  return step;
}

std::string ForEachLineRun(PgConnection& line, const HistoryFilter& filter,
                           const std::function<void(const nlohmann::json&)>& take) {
  // Times are read as the local store reads them (HistoryTime).
  std::string since;
  std::string until;
  if (std::string error = HistoryTimes(filter, &since, &until); !error.empty()) return error;
  std::string resultName;
  int code = 0;
  if (!filter.result.empty() && !ParseResultFilter(filter.result, &resultName, &code)) {
    return BadResult(filter.result);
  }
  std::string sql = "SELECT json_build_object(";
  const std::vector<std::string>& columns = RunColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = columns[c];
    sql += (c == 0 ? "'" : ", '") + name + "', ";
    const FieldType type = FieldOf(name)->type;
    if (type == FieldType::kStart || type == FieldType::kEnd) {
      sql += "to_char(" + name + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    } else {
      sql += name;
    }
  }
  sql += ")::text FROM runs WHERE true";
  std::vector<std::optional<std::string>> values;
  const auto parameter = [&values](const std::string& value) {
    values.push_back(value);
    return "$" + std::to_string(values.size());
  };
  if (!filter.unit.empty()) sql += " AND strpos(info, " + parameter(filter.unit) + ") > 0";
  if (!since.empty()) sql += " AND started_at >= " + parameter(since) + "::timestamptz";
  if (!until.empty()) sql += " AND started_at <= " + parameter(until) + "::timestamptz";
  if (!resultName.empty()) sql += " AND result = " + parameter(resultName);
  if (code != 0) sql += " AND failure_code = " + parameter(std::to_string(code)) + "::integer";
  for (const auto& [column, text] : filter.exact) {
    if (FieldOf(column) == nullptr) return "no column " + column;  // never the user's text
    if (!text.empty()) sql += " AND " + column + " = " + parameter(text);
  }
  sql += " ORDER BY started_at, run_id";
  PgResult end = line.EachRow(sql, values, [&take](const std::string& text) {
    take(nlohmann::json::parse(text, nullptr, false));
  });
  return end.Ok() ? std::string() : end.Error();
}

HistoryRows QueryLineHistory(PgConnection& line, const HistoryFilter& filter) {
  HistoryRows out;
  out.error =
      ForEachLineRun(line, filter, [&out](const nlohmann::json& row) { out.rows.push_back(row); });
  return out;
}

}  // namespace cli::store
