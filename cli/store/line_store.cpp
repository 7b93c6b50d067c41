#include "cli/store/line_store.h"

#include <algorithm>

#include "cli/store/store_texts.h"

namespace cli::store {
namespace {

// Taken by every station for the migration: one at a time makes or changes the tables.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(5734017)";

const char* const kLineMigrations[] = {
    R"(CREATE TABLE runs (
         run_id uuid PRIMARY KEY,
         station text NOT NULL,
         slot text,
         label text,
         port text,
         candidates jsonb NOT NULL,
         ident text,
         info text,
         image_version text NOT NULL,
         image_sha256 text,
         records_total integer NOT NULL,
         records_sent integer NOT NULL,
         result text NOT NULL,
         failure_code integer,
         firmware text,
         signal integer,
         note text,
         started_at timestamptz NOT NULL,
         ended_at timestamptz NOT NULL,
         detection_seconds double precision,
         transfer_seconds double precision,
         completion_seconds double precision,
         total_seconds double precision NOT NULL,
         program_version text NOT NULL,
         uploaded_at timestamptz NOT NULL DEFAULT now());
       CREATE INDEX runs_started_at ON runs (started_at);
       CREATE INDEX runs_info ON runs (info);)",
};
static_assert(sizeof kLineMigrations / sizeof kLineMigrations[0] == kLineSchemaVersion);

std::optional<std::string> Param(const Statement& row, int column) {
  if (row.IsNull(column)) return std::nullopt;
  return row.Text(column);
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
  if (version > kLineSchemaVersion) {
    line.Exec("ROLLBACK");
    return LineSchemaNewer(version, kLineSchemaVersion);
  }
  for (int next = version + 1; next <= kLineSchemaVersion; ++next) {
    PgResult step = line.Script(kLineMigrations[next - 1]);
    if (!step.Ok()) return failed(step);
    PgResult noted =
        line.Exec("INSERT INTO schema_version(version) VALUES ($1)", {std::to_string(next)});
    if (!noted.Ok()) return failed(noted);
  }
  PgResult committed = line.Exec("COMMIT");
  return committed.Ok() ? std::string() : committed.Error();
}

long Waiting(RunStore& local) {
  Statement count(local.database(), "SELECT count(*) FROM outbox");
  return count.Step() ? static_cast<long>(count.Integer(0)) : -1;
}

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
  {
    Statement rows(local.database(), select);
    rows.Bind(1, std::int64_t{batch});
    while (rows.Step()) {
      for (int c = 0; c < static_cast<int>(columns.size()); ++c) values.push_back(Param(rows, c));
      ids.push_back(rows.Text(0));
    }
    if (rows.Failed()) {
      step.error = local.database().Error();
      step.waiting = Waiting(local);
      return step;
    }
  }
  if (!ids.empty()) {
    std::string insert = "INSERT INTO runs (";
    for (std::size_t c = 0; c < columns.size(); ++c) insert += (c == 0 ? "" : ", ") + columns[c];
    insert += ") VALUES ";
    int n = 0;
    for (std::size_t r = 0; r < ids.size(); ++r) {
      insert += r == 0 ? "(" : ", (";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        insert += (c == 0 ? "$" : ", $") + std::to_string(++n);
        if (columns[c] == "candidates") insert += "::jsonb";
      }
      insert += ")";
    }
    insert += " ON CONFLICT (run_id) DO NOTHING";
    PgResult copied = line.Exec(insert, values);
    if (!copied.Ok()) {
      step.error = copied.Error();
      step.waiting = Waiting(local);
      return step;
    }
    // The line has them (autocommit): only now do they leave the outbox.
    Transaction transaction(local.database(), true);
    Statement remove(local.database(), "DELETE FROM outbox WHERE run_id = ?");
    for (const std::string& id : ids) {
      remove.Reset();
      remove.Bind(1, id);
      remove.Step();
      if (remove.Failed()) break;
    }
    if (remove.Failed() || !transaction.Commit()) {
      step.error = local.database().Error();
    } else {
      step.uploaded = static_cast<long>(ids.size());
    }
  }
  step.waiting = Waiting(local);
  return step;
}

HistoryRows QueryLineHistory(PgConnection& line, const HistoryFilter& filter) {
  HistoryRows out;
  // Times are read as the local store reads them (a time without a zone is local).
  std::string since;
  std::string until;
  {
    Database memory;
    memory.Open(":memory:", true);
    for (auto [text, option, target] : {std::tuple{&filter.since, "--since", &since},
                                        std::tuple{&filter.until, "--until", &until}}) {
      if (text->empty()) continue;
      Statement normal(memory, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, 'utc')");
      normal.Bind(1, *text);
      if (!normal.Step() || normal.IsNull(0)) {
        out.error = BadTime(option, *text);
        return out;
      }
      *target = normal.Text(0);
    }
  }
  std::string resultName;
  int code = 0;
  if (!filter.result.empty() && !ParseResultFilter(filter.result, &resultName, &code)) {
    out.error = BadResult(filter.result);
    return out;
  }
  std::string sql = "SELECT json_build_object(";
  const std::vector<std::string>& columns = RunColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = columns[c];
    sql += (c == 0 ? "'" : ", '") + name + "', ";
    if (name == "started_at" || name == "ended_at") {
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
  sql += " ORDER BY started_at, run_id";
  PgResult rows = line.Exec(sql, values);
  if (!rows.Ok()) {
    out.error = rows.Error();
    return out;
  }
  for (int r = 0; r < rows.Rows(); ++r) {
    out.rows.push_back(nlohmann::json::parse(rows.Text(r, 0), nullptr, false));
  }
  return out;
}

}  // namespace cli::store
