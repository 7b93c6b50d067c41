#include "cli/store/log_import.h"

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace cli::store {
namespace {

// Runs recorded in one transaction.
constexpr std::size_t kBatch = 1000;

long EndedRuns(RunStore& store) {
  Statement count(store.database(), "SELECT count(*) FROM runs WHERE under_way = 0");
  return count.Step() ? static_cast<long>(count.Integer(0)) : -1;
}

}  // namespace

long RecordMissingLogLines(RunStore& store, const std::string& logPath, const StoreContext& context,
                           std::string* error) {
  struct stat info {};
  if (stat(logPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::ifstream log(logPath, std::ios::binary);
  if (!log) return 0;
  const long before = EndedRuns(store);
  // A line whose run the store has ended is not read further: only its run_id is looked at, where
  // the log's one writer puts it ("run_id":"<uuid>").
  Statement known(store.database(), "SELECT 1 FROM runs WHERE run_id = ? AND under_way = 0");
  const std::string key = "\"run_id\":\"";
  std::vector<StoredRun> batch;
  const auto flush = [&]() {
    if (batch.empty()) return true;
    *error = store.Record(batch);
    batch.clear();
    return error->empty();
  };
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find(key);
    if (at != std::string::npos) {
      const std::size_t end = line.find('"', at + key.size());
      known.Reset();
      known.Bind(1, line.substr(at + key.size(), end - at - key.size()));
      if (end != std::string::npos && known.Step()) continue;
    } else if (line.find("\"run_id\"") == std::string::npos) {
      continue;  // no run of --each or --station
    }
    const nlohmann::json fields = nlohmann::json::parse(line, nullptr, false);
    StoredRun run;
    if (!fields.is_object() || !FromJson(fields, &run.outcome) || run.outcome.runId.empty()) {
      continue;  // no run's line (a part cut off, a one-device run without a store)
    }
    const auto text = [&fields](const char* name) {
      return fields.contains(name) && fields[name].is_string() ? fields[name].get<std::string>()
                                                               : std::string();
    };
    run.context = context;
    run.context.imageVersion = text("version").empty() ? "unknown" : text("version");
    run.context.imageSha256 = text("image_sha256");
    batch.push_back(std::move(run));
    if (batch.size() >= kBatch && !flush()) return -1;
  }
  if (!flush()) return -1;
  return EndedRuns(store) - before;
}

}  // namespace cli::store
