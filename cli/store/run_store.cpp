#include "cli/store/run_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "cli/store/store_texts.h"

namespace cli::store {
namespace {

// A writer waits this long for another's commit (a station's workers commit at once).
constexpr int kBusyMilliseconds = 5000;

constexpr const char* kUtc = "'%Y-%m-%dT%H:%M:%fZ'";

// Each entry takes the schema from the version before it to its own (index + 1).
const char* const kMigrations[] = {
    R"(CREATE TABLE runs (
         id INTEGER PRIMARY KEY,
         run_id TEXT NOT NULL UNIQUE,
         station TEXT NOT NULL,
         slot TEXT,
         label TEXT,
         port TEXT,
         candidates TEXT NOT NULL,
         ident TEXT,
         info TEXT,
         image_version TEXT NOT NULL,
         image_sha256 TEXT,
         records_total INTEGER NOT NULL,
         records_sent INTEGER NOT NULL,
         result TEXT NOT NULL,
         failure_code INTEGER,
         firmware TEXT,
         signal INTEGER,
         note TEXT,
         started_at TEXT NOT NULL,
         ended_at TEXT NOT NULL,
         detection_seconds REAL,
         transfer_seconds REAL,
         completion_seconds REAL,
         total_seconds REAL NOT NULL,
         program_version TEXT NOT NULL);
       CREATE INDEX runs_started_at ON runs(started_at);
       -- Any part of a unit's information line is found through its trigrams, not a scan.
       CREATE VIRTUAL TABLE runs_info USING fts5(info, content='runs', content_rowid='id',
                                                 tokenize='trigram');
       CREATE TRIGGER runs_info_added AFTER INSERT ON runs BEGIN
         INSERT INTO runs_info(rowid, info) VALUES (new.id, new.info);
       END;
       CREATE TRIGGER runs_info_removed AFTER DELETE ON runs BEGIN
         INSERT INTO runs_info(runs_info, rowid, info) VALUES ('delete', old.id, old.info);
       END;
       CREATE TABLE outbox (run_id TEXT PRIMARY KEY REFERENCES runs(run_id));)",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

std::optional<std::string> TextOrNull(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> NumberOrNull(int number) {
  if (number == 0) return std::nullopt;
  return number;
}

std::optional<double> SecondsOrNull(double seconds) {
  if (seconds < 0) return std::nullopt;
  return seconds;
}

bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// SQLite takes a short file of anything for an empty database and would write over it.
bool HoldsSomethingElse(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  char header[16] = {};
  file.read(header, sizeof header);
  const std::streamsize got = file.gcount();
  return got > 0 && (got < 16 || std::memcmp(header, "SQLite format 3", 16) != 0);
}

std::size_t Characters(const std::string& utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

const std::vector<std::string>& RunColumns() {
  static const std::vector<std::string> columns = {"run_id",
                                                   "station",
                                                   "slot",
                                                   "label",
                                                   "port",
                                                   "candidates",
                                                   "ident",
                                                   "info",
                                                   "image_version",
                                                   "image_sha256",
                                                   "records_total",
                                                   "records_sent",
                                                   "result",
                                                   "failure_code",
                                                   "firmware",
                                                   "signal",
                                                   "note",
                                                   "started_at",
                                                   "ended_at",
                                                   "detection_seconds",
                                                   "transfer_seconds",
                                                   "completion_seconds",
                                                   "total_seconds",
                                                   "program_version"};
  return columns;
}

std::string RunStore::Open(const std::string& path, bool makeFolder, int lockWaitMilliseconds) {
  path_ = path;
  if (makeFolder && !MakeFolders(path)) return CannotOpenStore(path, std::strerror(errno));
  if (HoldsSomethingElse(path)) return StoreNotSqlite(path);
  if (!db_.Open(path, true)) return CannotOpenStore(path, db_.Error());
  sqlite3_busy_timeout(db_.Handle(), lockWaitMilliseconds);
  const std::string error = Prepare(true);
  sqlite3_busy_timeout(db_.Handle(), kBusyMilliseconds);
  return error;
}

std::string RunStore::OpenForReading(const std::string& path) {
  path_ = path;
  if (access(path.c_str(), F_OK) != 0) return StoreMissing(path);
  if (HoldsSomethingElse(path)) return StoreNotSqlite(path);
  if (!db_.Open(path, false)) return CannotOpenStore(path, db_.Error());
  sqlite3_busy_timeout(db_.Handle(), kBusyMilliseconds);
  return Prepare(false);
}

std::string RunStore::Prepare(bool migrate) {
  const auto failure = [this]() {
    if (db_.ErrorCode() == SQLITE_NOTADB) return StoreNotSqlite(path_);
    if (db_.ErrorCode() == SQLITE_BUSY || db_.ErrorCode() == SQLITE_LOCKED) {
      return StoreLocked(path_);
    }
    return CannotOpenStore(path_, db_.Error());
  };
  if (!db_.Execute("PRAGMA journal_mode=WAL") || !db_.Execute("PRAGMA synchronous=FULL")) {
    return failure();
  }
  Transaction transaction(db_, migrate);
  if (!transaction.Begun()) return failure();
  int version = 0;
  {
    Statement exists(db_,
                     "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                     "name='schema_version'");
    if (!exists.Step()) return failure();
    if (exists.Integer(0) > 0) {
      Statement current(db_, "SELECT max(version) FROM schema_version");
      if (!current.Step()) return failure();
      version = static_cast<int>(current.Integer(0));
    }
  }
  if (version > kSchemaVersion) return StoreSchemaNewer(path_, version, kSchemaVersion);
  if (!migrate) return version == kSchemaVersion ? std::string() : StoreMissing(path_);
  if (version == kSchemaVersion) return transaction.Commit() ? std::string() : failure();
  if (!db_.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
    return failure();
  }
  for (int next = version + 1; next <= kSchemaVersion; ++next) {
    if (!db_.Execute(kMigrations[next - 1])) return failure();
    Statement noted(db_, "INSERT INTO schema_version(version) VALUES (?)");
    noted.Bind(1, std::int64_t{next});
    noted.Step();
    if (noted.Failed()) return failure();
  }
  return transaction.Commit() ? std::string() : failure();
}

std::string RunStore::Record(const RunOutcome& o, const StoreContext& context) {
  Transaction transaction(db_, true);
  if (!transaction.Begun()) return db_.Error();
  Statement insert(db_, std::string("INSERT OR IGNORE INTO runs (") +
                            "run_id, station, slot, label, port, candidates, ident, info, "
                            "image_version, image_sha256, records_total, records_sent, result, "
                            "failure_code, firmware, signal, note, started_at, ended_at, "
                            "detection_seconds, transfer_seconds, completion_seconds, "
                            "total_seconds, program_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?, ?, ?, ?, ?, ?, strftime(" +
                            kUtc + ", coalesce(?, 'now')), strftime(" + kUtc +
                            ", 'now'), ?, ?, ?, ?, ?)");
  if (!insert.Prepared()) return db_.Error();
  int i = 0;
  insert.Bind(++i, o.runId);
  insert.Bind(++i, context.station);
  insert.Bind(++i, TextOrNull(o.slot));
  insert.Bind(++i, TextOrNull(o.label));
  insert.Bind(++i, TextOrNull(o.port));
  insert.Bind(++i, nlohmann::json(o.candidates).dump());
  insert.Bind(++i, TextOrNull(o.ident));
  insert.Bind(++i, TextOrNull(o.info));
  insert.Bind(++i, context.imageVersion);
  insert.Bind(++i, TextOrNull(context.imageSha256));
  insert.Bind(++i, std::int64_t{o.recordsTotal});
  insert.Bind(++i, std::int64_t{o.recordsSent});
  insert.Bind(++i, std::string(ResultName(o.result)));
  insert.Bind(++i, NumberOrNull(o.failureCode));
  const char* firmware = FirmwareName(o.firmware);
  insert.Bind(++i, firmware != nullptr ? std::optional<std::string>(firmware) : std::nullopt);
  insert.Bind(++i, NumberOrNull(o.signalNumber));
  insert.Bind(++i, TextOrNull(o.note));
  insert.Bind(++i, TextOrNull(o.time));
  insert.Bind(++i, SecondsOrNull(o.detectionSeconds));
  insert.Bind(++i, SecondsOrNull(o.transferSeconds));
  insert.Bind(++i, SecondsOrNull(o.completionSeconds));
  insert.Bind(++i, std::optional<double>(o.totalSeconds));
  insert.Bind(++i, context.programVersion);
  insert.Step();
  if (insert.Failed()) return db_.Error();
  if (sqlite3_changes(db_.Handle()) == 1) {
    Statement outbox(db_, "INSERT INTO outbox(run_id) VALUES (?)");
    outbox.Bind(1, o.runId);
    outbox.Step();
    if (outbox.Failed()) return db_.Error();
  }
  if (!transaction.Commit()) return db_.Error();
  return {};
}

bool ParseResultFilter(const std::string& text, std::string* result, int* code) {
  for (const RunResult r :
       {RunResult::kOk, RunResult::kFailed, RunResult::kNoDevice, RunResult::kInterrupted}) {
    if (text == ResultName(r)) {
      *result = text;
      *code = 0;
      return true;
    }
  }
  if (text.size() != 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *code = std::atoi(text.c_str());
  result->clear();
  return *code > 0;
}

std::string ForEachRun(RunStore& store, const HistoryFilter& filter,
                       const std::function<void(const Statement&)>& take) {
  HistoryRows out;
  Database& db = store.database();
  // The times as the rows keep them (UTC); a time without a zone is local.
  std::string since;
  std::string until;
  for (auto [text, option, target] : {std::tuple{&filter.since, "--since", &since},
                                      std::tuple{&filter.until, "--until", &until}}) {
    if (text->empty()) continue;
    Statement normal(db, std::string("SELECT strftime(") + kUtc + ", ?, 'utc')");
    normal.Bind(1, *text);
    if (!normal.Step() || normal.IsNull(0)) {
      out.error = BadTime(option, *text);
      return out.error;
    }
    *target = normal.Text(0);
  }
  std::string resultName;
  int code = 0;
  if (!filter.result.empty() && !ParseResultFilter(filter.result, &resultName, &code)) {
    out.error = BadResult(filter.result);
    return out.error;
  }
  std::string sql = "SELECT ";
  for (std::size_t c = 0; c < RunColumns().size(); ++c) {
    sql += (c == 0 ? "" : ", ") + RunColumns()[c];
  }
  sql += " FROM runs WHERE 1";
  // Trigrams need three characters; a shorter part is looked for in every line.
  const bool byTrigrams = Characters(filter.unit) >= 3;
  if (byTrigrams) sql += " AND id IN (SELECT rowid FROM runs_info WHERE runs_info MATCH ?)";
  if (!filter.unit.empty()) sql += " AND instr(info, ?) > 0";
  if (!since.empty()) sql += " AND started_at >= ?";
  if (!until.empty()) sql += " AND started_at <= ?";
  if (!resultName.empty()) sql += " AND result = ?";
  if (code != 0) sql += " AND failure_code = ?";
  sql += " ORDER BY started_at, id";
  Statement query(db, sql);
  if (!query.Prepared()) {
    out.error = db.Error();
    return out.error;
  }
  int i = 0;
  if (byTrigrams) {
    std::string phrase = "\"";
    for (const char c : filter.unit) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    query.Bind(++i, phrase + "\"");
  }
  if (!filter.unit.empty()) query.Bind(++i, filter.unit);
  if (!since.empty()) query.Bind(++i, since);
  if (!until.empty()) query.Bind(++i, until);
  if (!resultName.empty()) query.Bind(++i, resultName);
  if (code != 0) query.Bind(++i, std::int64_t{code});
  while (query.Step()) take(query);
  if (query.Failed()) out.error = db.Error();
  return out.error;
}

HistoryRows QueryHistory(RunStore& store, const HistoryFilter& filter) {
  HistoryRows out;
  out.error = ForEachRun(store, filter, [&out](const Statement& query) {
    nlohmann::json row = nlohmann::json::object();
    for (int c = 0; c < query.Columns(); ++c) {
      const std::string& name = RunColumns()[static_cast<std::size_t>(c)];
      switch (query.Type(c)) {
        case SQLITE_NULL:
          row[name] = nullptr;
          break;
        case SQLITE_INTEGER:
          row[name] = query.Integer(c);
          break;
        case SQLITE_FLOAT:
          row[name] = query.Real(c);
          break;
        default:
          row[name] = name == "candidates" ? nlohmann::json::parse(query.Text(c), nullptr, false)
                                           : nlohmann::json(query.Text(c));
          break;
      }
    }
    out.rows.push_back(std::move(row));
  });
  return out;
}

std::string DefaultStorePath() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] != '\0') {
    const std::string folders = state;
    return folders.substr(0, folders.find(':')) + "/runs.sqlite";
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    base = ".";
  }
  return base + "/q57tm3dl/runs.sqlite";
}

}  // namespace cli::store
