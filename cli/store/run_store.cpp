#include "cli/store/run_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/store/history_time.h"
#include "cli/store/store_texts.h"
#include "cli/encoding/valid_utf8.h"

namespace cli::store {
namespace {

// A writer waits this long for another's commit (a station's workers commit at once).
constexpr int kBusyMilliseconds = 5000;

constexpr const char* kUtc = "'%Y-%m-%dT%H:%M:%fZ'";

// The store's type of a field.
std::string ColumnDefinition(const RunField& field) {
  std::string type;
  switch (field.type) {
    case FieldType::kCount:
      type = "INTEGER";
      break;
    case FieldType::kReal:
      type = "REAL";
      break;
    case FieldType::kText:
    case FieldType::kId:
    case FieldType::kList:
    case FieldType::kStart:
    case FieldType::kEnd:
      type = "TEXT";
      break;
  }
  if (!field.nullable) type += " NOT NULL";
  if (field.type == FieldType::kId) type += " UNIQUE";
  return std::string(field.column) + " " + type;
}

// What each version brings beside the columns of the run's record (RunFields()), by version.
const char* ExtraOf(int version) {
  switch (version) {
    case 1:
      return R"(
       -- Any part of a unit's information line is found through its trigrams, not a scan.
       CREATE VIRTUAL TABLE runs_info USING fts5(info, content='runs', content_rowid='id',
                                                 tokenize='trigram');
       CREATE TRIGGER runs_info_added AFTER INSERT ON runs BEGIN
         INSERT INTO runs_info(rowid, info) VALUES (new.id, new.info);
       END;
       CREATE TRIGGER runs_info_removed AFTER DELETE ON runs BEGIN
         INSERT INTO runs_info(runs_info, rowid, info) VALUES ('delete', old.id, old.info);
       END;
       CREATE TABLE outbox (run_id TEXT PRIMARY KEY REFERENCES runs(run_id));)";
    case 2:
      // A run's start is recorded as a row under way, replaced by its end; runs the line's store
      // refused for their content are set aside with the reason instead of blocking the outbox.
      return R"(ALTER TABLE runs ADD COLUMN under_way INTEGER NOT NULL DEFAULT 0;
       CREATE TRIGGER runs_info_changed AFTER UPDATE OF info ON runs BEGIN
         INSERT INTO runs_info(runs_info, rowid, info) VALUES ('delete', old.id, old.info);
         INSERT INTO runs_info(rowid, info) VALUES (new.id, new.info);
       END;
       CREATE TABLE set_aside (run_id TEXT PRIMARY KEY REFERENCES runs(run_id),
                               reason TEXT NOT NULL,
                               set_aside_at TEXT NOT NULL);)";
    default:
      return "";
  }
}

// The statements that take the schema from the version before `version` to it: the table with
// the record's first columns, or the columns a later version added (null in the rows before), and
// their indexes.
std::string MigrationTo(int version) {
  std::string sql;
  if (version == 1) {
    sql = "CREATE TABLE runs (id INTEGER PRIMARY KEY";
    for (const RunField& field : RunFields()) {
      if (field.column != nullptr && field.storeSince == 1) sql += ", " + ColumnDefinition(field);
    }
    sql += ");";
  }
  for (const RunField& field : RunFields()) {
    if (field.column == nullptr || field.storeSince != version) continue;
    if (version > 1) sql += "ALTER TABLE runs ADD COLUMN " + ColumnDefinition(field) + ";";
    if (field.indexed) {
      sql += std::string("CREATE INDEX runs_") + field.column + " ON runs(" + field.column + ");";
    }
  }
  return sql + ExtraOf(version);
}

bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A store is a file: a FIFO would block its open, a device would be written over (SQLite makes
// its journal beside it: /dev/null-journal), a folder cannot be one. Empty, or what is there.
std::string NotAFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return StoreNotAFile(path, StoreFileKind::kFolder);
  if (S_ISFIFO(info.st_mode)) return StoreNotAFile(path, StoreFileKind::kFifo);
  return StoreNotAFile(path, StoreFileKind::kDevice);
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

std::string RunStore::Open(const std::string& path, bool makeFolder, int lockWaitMilliseconds) {
  path_ = path;
  if (makeFolder && !MakeFolders(path)) return CannotOpenStore(path, std::strerror(errno));
  if (std::string error = NotAFile(path); !error.empty()) return error;
  if (HoldsSomethingElse(path)) return StoreNotSqlite(path);
  if (!db_.Open(path, true)) return CannotOpenStore(path, db_.Error());
  // SQLite falls back to reading alone where the file may not be written (mode 0444, another
  // user's): every run would then be lost.
  if (sqlite3_db_readonly(db_.Handle(), "main") == 1) {
    db_ = Database();
    return StoreReadOnly(path, access(path.c_str(), W_OK) != 0 ? std::strerror(errno) : "");
  }
  sqlite3_busy_timeout(db_.Handle(), lockWaitMilliseconds);
  const std::string error = Prepare(true);
  sqlite3_busy_timeout(db_.Handle(), kBusyMilliseconds);
  NoteFile();
  return error;
}

void RunStore::NoteFile() {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

bool RunStore::FollowPath(std::string* error) {
  struct stat named {};
  const bool there = stat(path_.c_str(), &named) == 0;
  if (there && named.st_dev == device_ && named.st_ino == inode_) return false;
  if (!there && errno != ENOENT) return false;  // unknown: the open file goes on
  RunStore fresh;
  *error = fresh.Open(path_, false, kBusyMilliseconds);
  if (!error->empty()) return true;  // the old file goes on; the path is tried again next time
  // The moved store stays open for its outbox (one moved before it has sent what it held).
  moved_ = std::move(db_);
  db_ = std::move(fresh.db_);
  device_ = fresh.device_;
  inode_ = fresh.inode_;
  if (lockWait_ >= 0) sqlite3_busy_timeout(db_.Handle(), lockWait_);
  return true;
}

Database& RunStore::Outbox() {
  if (moved_.IsOpen()) {
    Statement left(moved_, "SELECT count(*) FROM outbox");
    if (left.Step() && left.Integer(0) > 0) return moved_;
    if (!left.Failed()) moved_ = Database();
  }
  return db_;
}

long RunStore::Waiting() {
  long waiting = 0;
  for (Database* db : {&moved_, &db_}) {
    if (!db->IsOpen()) continue;
    Statement count(*db, "SELECT count(*) FROM outbox");
    if (!count.Step()) return -1;
    waiting += static_cast<long>(count.Integer(0));
  }
  return waiting;
}

void RunStore::SetLockWait(int milliseconds) {
  lockWait_ = milliseconds;
  sqlite3_busy_timeout(db_.Handle(), milliseconds);
}

std::string RunStore::Damage() {
  Statement check(db_, "PRAGMA quick_check(5)");
  std::string findings;
  while (check.Step()) {
    const std::string line = check.Text(0);
    if (line == "ok") return {};
    findings += (findings.empty() ? "" : "; ") + line;
  }
  if (check.Failed()) return db_.Error();
  return findings;
}

std::string RunStore::OpenForReading(const std::string& path) {
  path_ = path;
  if (access(path.c_str(), F_OK) != 0) return StoreMissing(path);
  if (std::string error = NotAFile(path); !error.empty()) return error;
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
  if (version > SchemaVersion()) return StoreSchemaNewer(path_, version, SchemaVersion());
  if (!migrate) return version == SchemaVersion() ? std::string() : StoreMissing(path_);
  if (version == SchemaVersion()) return transaction.Commit() ? std::string() : failure();
  if (!db_.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
    return failure();
  }
  for (int next = version + 1; next <= SchemaVersion(); ++next) {
    if (!db_.Execute(MigrationTo(next))) return failure();
    Statement noted(db_, "INSERT INTO schema_version(version) VALUES (?)");
    noted.Bind(1, std::int64_t{next});
    noted.Step();
    if (noted.Failed()) return failure();
  }
  return transaction.Commit() ? std::string() : failure();
}

// A run's row, each column bound by name (:column). Its end takes the place of its start's row;
// anything else already there stays as it is.
const std::string& InsertSql() {
  static const std::string sql = [] {
    std::string columns;
    std::string values;
    std::string start;
    for (const RunField& field : RunFields()) {
      if (field.type == FieldType::kStart) start = std::string(":") + field.column;
    }
    for (const RunField& field : RunFields()) {
      if (field.column == nullptr) continue;
      const std::string name = std::string(":") + field.column;
      columns += std::string(field.column) + ", ";
      switch (field.type) {
        case FieldType::kStart:
          values += std::string("strftime(") + kUtc + ", coalesce(" + name + ", 'now')), ";
          break;
        case FieldType::kEnd:
          // The end: the start and the run's seconds, whenever the row is written (a run
          // recorded late).
          values +=
              std::string("strftime(") + kUtc + ", coalesce(" + start + ", 'now'), " + name + "), ";
          break;
        default:
          values += name + ", ";
          break;
      }
    }
    std::string text = "INSERT INTO runs (" + columns + "under_way) VALUES (" + values +
                       ":under_way) ON CONFLICT (run_id) DO UPDATE SET ";
    for (const std::string& column : RunColumns()) {
      if (column != "run_id") text += column + " = excluded." + column + ", ";
    }
    return text + "under_way = 0 WHERE runs.under_way <> 0 AND excluded.under_way = 0";
  }();
  return sql;
}

// A field's value bound to its parameter.
void Bind(Statement& insert, const RunField& field, const FieldValue& value) {
  const int index = insert.Parameter(std::string(":") + field.column);
  if (field.type == FieldType::kEnd) {
    std::ostringstream end;
    end.imbue(std::locale::classic());
    end << '+' << std::get<double>(value) << " seconds";
    insert.Bind(index, end.str());
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          insert.Bind(index, std::optional<std::string>());
        } else if constexpr (std::is_same_v<T, double>) {
          insert.Bind(index, std::optional<double>(v));
        } else {
          insert.Bind(index, v);
        }
      },
      value);
}

constexpr const char* kOutboxSql = "INSERT OR IGNORE INTO outbox(run_id) VALUES (?)";

std::string RunStore::Insert(Statement& insert, Statement& outbox, const RunRecord& o,
                             const RecordContext& context, bool start) {
  if (!insert.Prepared() || !outbox.Prepared()) return db_.Error();
  insert.Reset();
  for (const RunField& field : RunFields()) {
    if (field.column != nullptr) Bind(insert, field, field.stored(o, context));
  }
  // A start's row holds the process that recorded it: its runs are under way while it lives.
  insert.Bind(insert.Parameter(":under_way"), std::int64_t{start ? getpid() : 0});
  insert.Step();
  if (insert.Failed()) return db_.Error();
  if (!start && sqlite3_changes(db_.Handle()) == 1) {
    outbox.Reset();
    outbox.Bind(1, ValidUtf8(o.runId));
    outbox.Step();
    if (outbox.Failed()) return db_.Error();
  }
  return {};
}

namespace {

// A start's row: interrupted, with kNoEndNote, until its end replaces it.
RunRecord AsStart(const RunRecord& soFar) {
  RunRecord start = soFar;
  start.result = RunResult::kInterrupted;
  start.failureCode = 0;
  start.signalNumber = 0;
  start.note = kNoEndNote;
  return start;
}

}  // namespace

std::string RunStore::RecordStart(const RunRecord& soFar, const RecordContext& context) {
  return Record(std::vector<StoredRun>{{soFar, context, true}});
}

std::string RunStore::Record(const RunRecord& outcome, const RecordContext& context) {
  return Record(std::vector<StoredRun>{{outcome, context}});
}

std::string RunStore::Record(std::span<const StoredRun> runs) {
  Transaction transaction(db_, true);
  if (!transaction.Begun()) return db_.Error();
  Statement insert(db_, InsertSql());
  Statement outbox(db_, kOutboxSql);
  for (const StoredRun& run : runs) {
    if (std::string error = Insert(insert, outbox, run.start ? AsStart(run.outcome) : run.outcome,
                                   run.context, run.start);
        !error.empty()) {
      return error;
    }
  }
  return transaction.Commit() ? std::string() : db_.Error();
}

long RunStore::EndRunsWithoutEnd(const std::string& station, std::string* error) {
  Transaction transaction(db_, true);
  if (!transaction.Begun()) {
    *error = db_.Error();
    return -1;
  }
  // Only the runs of a process that has ended: another station of the same name on this store
  // may have runs under way.
  std::vector<std::int64_t> gone;
  {
    Statement holders(db_,
                      "SELECT DISTINCT under_way FROM runs WHERE under_way <> 0 AND station = ?");
    holders.Bind(1, ValidUtf8(station));
    while (holders.Step()) {
      const std::int64_t pid = holders.Integer(0);
      if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) gone.push_back(pid);
    }
    if (holders.Failed()) {
      *error = db_.Error();
      return -1;
    }
  }
  long ended = 0;
  for (const std::int64_t pid : gone) {
    Statement queue(db_,
                    "INSERT OR IGNORE INTO outbox(run_id) SELECT run_id FROM runs "
                    "WHERE under_way = ? AND station = ?");
    queue.Bind(1, pid);
    queue.Bind(2, ValidUtf8(station));
    queue.Step();
    Statement end(db_, "UPDATE runs SET under_way = 0 WHERE under_way = ? AND station = ?");
    end.Bind(1, pid);
    end.Bind(2, ValidUtf8(station));
    if (!queue.Failed()) end.Step();
    if (queue.Failed() || end.Failed()) {
      *error = db_.Error();
      return -1;
    }
    ended += sqlite3_changes(db_.Handle());
  }
  if (!transaction.Commit()) {
    *error = db_.Error();
    return -1;
  }
  return ended;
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

std::string HistoryTimes(const HistoryFilter& filter, std::string* since, std::string* until) {
  for (auto [text, option, bound, target] :
       {std::tuple{&filter.since, "--since", TimeBound::kSince, since},
        std::tuple{&filter.until, "--until", TimeBound::kUntil, until}}) {
    if (text->empty()) continue;
    const std::optional<std::string> time = HistoryTime(*text, bound);
    if (!time) return BadTime(option, *text);
    *target = *time;
  }
  return {};
}

std::string ForEachRun(RunStore& store, const HistoryFilter& filter,
                       const std::function<void(const Statement&)>& take) {
  HistoryRows out;
  Database& db = store.database();
  // The times as the rows keep them (UTC); a time without a zone is local.
  std::string since;
  std::string until;
  if (std::string error = HistoryTimes(filter, &since, &until); !error.empty()) return error;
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
  for (const auto& [column, text] : filter.exact) {
    if (FieldOf(column) == nullptr) return "no column " + column;  // never the user's text
    if (!text.empty()) sql += " AND " + column + " = ?";
  }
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
  for (const auto& [column, text] : filter.exact) {
    if (!text.empty()) query.Bind(++i, text);
  }
  while (query.Step()) take(query);
  if (query.Failed()) {
    out.error =
        db.ErrorCode() == SQLITE_CORRUPT ? StoreDamaged(store.Path(), db.Error()) : db.Error();
  }
  return out.error;
}

nlohmann::json RunRow(const Statement& query) {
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
        // Rows of an older program may hold bytes that are not UTF-8.
        row[name] = name == "candidates"
                        ? nlohmann::json::parse(ValidUtf8(query.Text(c)), nullptr, false)
                        : nlohmann::json(ValidUtf8(query.Text(c)));
        break;
    }
  }
  return row;
}

HistoryRows QueryHistory(RunStore& store, const HistoryFilter& filter) {
  HistoryRows out;
  out.error = ForEachRun(store, filter,
                         [&out](const Statement& query) { out.rows.push_back(RunRow(query)); });
  return out;
}

int SchemaVersion() {
  return std::max(kNewestTablesVersion, NewestStoreColumns());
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
