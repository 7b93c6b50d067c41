// The store's sink as the station drives it: its store waits for no lock, so what meets another
// program's lock waits in the sink (in order, starts and ends together) and is tried again; a run's
// end is said to wait once, after the bound (a fake clock) for a lock, at once for anything else;
// past the most that may wait, a run's end is said not recorded.
#include "cli/sinks/store_sink.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli::sinks {
namespace {

using namespace std::chrono_literals;

const RecordContext kContext{"bench-3", "1.10", std::string(64, 'a'), "1.0.0", "bench-3", ""};

// A run's end as its worker reports it; its information line needs pages of its own, so that a
// store that may not grow (a full disk) cannot take it.
RunRecord EndOf(const std::string& id) {
  RunRecord o;
  o.runId = id;
  o.time = "2026-12-17T08:00:00.000+09:00";
  o.candidates = {"/dev/ttyUSB0"};
  o.port = "/dev/ttyUSB0";
  o.slot = "port-" + id;
  o.info = "Q57TM3 FW 1.00 SN 57000123 " + std::string(10000, 'x');
  o.recordsTotal = o.recordsSent = 35;
  o.result = RunResult::kOk;
  o.totalSeconds = 1.5;
  return o;
}

// A sink on a fresh store, another program's connection beside it, and the sink's clock.
class SinkOnAStore {
 public:
  explicit SinkOnAStore(long most = 2) {
    char pattern[] = "/tmp/store_sink_test.XXXXXX";
    folder_ = mkdtemp(pattern);
    const std::string path = folder_ + "/runs.sqlite";
    EXPECT_EQ(store_.Open(path), "");
    EXPECT_EQ(other_.Open(path), "");
    store_.SetLockWait(0);
    sink_.SayLockedAfter(200ms);
    sink_.KeepAtMost(most, {});
  }
  ~SinkOnAStore() { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // One step of a case: lock, unlock (another program's BEGIN IMMEDIATE), full, room (the store may
  // not grow), start:ID, end:ID (an end its worker did not record), stored:ID (one it did),
  // worker:ID (that worker's own commit, beside the sink), +MS (the clock), retry, last.
  void Step(const std::string& step) {
    const std::string id = step.substr(step.find(':') + 1);
    if (step == "lock") {
      ASSERT_TRUE(other_.database().Execute("BEGIN IMMEDIATE"));
    } else if (step == "unlock") {
      ASSERT_TRUE(other_.database().Execute("COMMIT"));
    } else if (step == "full") {
      store::Statement pages(store_.database(), "PRAGMA page_count");
      ASSERT_TRUE(pages.Step());
      ASSERT_TRUE(store_.database().Execute("PRAGMA max_page_count=" + pages.Text(0)));
    } else if (step == "room") {
      ASSERT_TRUE(store_.database().Execute("PRAGMA max_page_count=1000000"));
    } else if (step.rfind("start:", 0) == 0) {
      events::Started started;
      started.slot = "port-" + id;
      started.runId = id;
      started.port = "/dev/ttyUSB0";
      started.startedAt = "2026-12-17T08:00:00.000+09:00";
      sink_.Take(started);
    } else if (step.rfind("end:", 0) == 0 || step.rfind("stored:", 0) == 0) {
      events::Ended ended;
      ended.slot = "port-" + id;
      ended.outcome = EndOf(id);
      ended.stored = step[0] == 's';
      sink_.Take(ended);
    } else if (step.rfind("worker:", 0) == 0) {
      ASSERT_EQ(other_.Record(EndOf(id), kContext), "");
    } else if (step[0] == '+') {
      now_ += std::chrono::milliseconds(std::stoi(step.substr(1)));
    } else if (step == "retry") {
      sink_.Retry();
    } else if (step == "last") {
      sink_.LastTry();
    } else {
      FAIL() << "no such step " << step;
    }
  }

  // The store's rows in the order they were made: "a:end b:start".
  std::string Rows() {
    store::Statement rows(store_.database(),
                          "SELECT run_id, under_way, result FROM runs ORDER BY id");
    std::string text;
    while (rows.Step()) {
      text += (text.empty() ? "" : " ") + rows.Text(0) + ":" +
              (rows.Integer(1) != 0   ? "start"
               : rows.Text(2) == "ok" ? "end"
                                      : "?");
    }
    return text;
  }

  long Count(const std::string& sql) {
    store::Statement count(store_.database(), sql);
    return count.Step() ? static_cast<long>(count.Integer(0)) : -1;
  }

  // The lock, where a case ends holding it.
  void LetGo() { other_.database().Execute("COMMIT"); }

  std::string folder_;
  store::RunStore store_;
  store::RunStore other_;
  StoreSink::Clock::time_point now_{};
  std::vector<std::string> said_;  // the runs of the record_lost events, in order
  StoreSink sink_{store_, kContext,
                  [this](const events::Event& e) {
                    if (const auto* lost = std::get_if<events::RecordLost>(&e)) {
                      said_.push_back(lost->runId);
                    }
                  },
                  [this] { return now_; }};
};

TEST(StoreSink, WhatMeetsALockWaitsInOrderAndIsSaidOnlyPastTheBound) {
  const struct {
    const char* name;
    const char* steps;
    std::vector<std::string> said;  // record_lost, in order
    const char* rows;               // the store at the end
    long waiting;                   // said to wait, at the end
    bool holds;                     // anything waits, at the end
    bool lost;                      // some end is not in the store
  } cases[] = {
      // name, steps, said, rows, waiting, holds, lost
      {"busy once, then free: nothing said",
       "lock end:a +100 retry unlock +20 retry",
       {},
       "a:end",
       0,
       false,
       false},
      {"busy up to the bound: not said yet; past it: said once, however long it lasts",
       "lock end:a +199 retry +1 retry +500 retry +1000 retry",
       {"a"},
       "",
       1,
       true,
       true},
      {"said, then the lock let go: recorded, nothing waits",
       "lock end:a +300 retry unlock retry",
       {"a"},
       "a:end",
       0,
       false,
       false},
      {"each end has its own bound", "lock end:a +150 end:b +60 retry", {"a"}, "", 1, true, true},
      {"a full disk is said at once, and the run recorded once there is room",
       "full end:a room retry",
       {"a"},
       "a:end",
       0,
       false,
       false},
      {"a full disk behind a held lock: said at once",
       "lock end:a unlock full retry",
       {"a"},
       "",
       1,
       true,
       true},
      {"starts and ends in the order they came, one transaction",
       "lock start:b start:a end:a end:c unlock retry",
       {},
       "b:start a:end c:end",
       0,
       false,
       false},
      {"a start is never said, and waits past the bound for its end",
       "lock start:a +5000 retry",
       {},
       "",
       0,
       true,
       false},
      {"a start that waited gives way to its end",
       "lock start:a +5000 end:a +199 retry unlock retry",
       {},
       "a:end",
       0,
       false,
       false},
      {"a start that waited is dropped when its worker recorded the end",
       "lock start:a stored:a",
       {},
       "",
       0,
       false,
       false},
      {"a start written after its worker's end leaves the end",
       "lock start:a unlock worker:a retry stored:a",
       {},
       "a:end",
       0,
       false,
       false},
      {"a start not held up is written at once", "start:a", {}, "a:start", 0, false, false},
      {"past the most that may wait (2 here): said at once as not recorded, never recorded here; "
       "those before it wait on",
       "lock end:a end:b end:c +200 retry unlock retry",
       {"c", "a", "b"},
       "a:end b:end",
       0,
       false,
       true},
      {"the last try says what still waits, whatever the bound",
       "lock start:a end:b last",
       {"b"},
       "",
       1,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SinkOnAStore on;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) on.Step(step);
    EXPECT_EQ(on.said_, c.said);
    EXPECT_EQ(on.sink_.Waiting(), c.waiting);
    EXPECT_EQ(on.sink_.Holds(), c.holds);
    EXPECT_EQ(on.sink_.RecordsLost(), c.lost);
    on.LetGo();
    EXPECT_EQ(on.Rows(), c.rows);
  }
}

// Many runs held past the bound, the lock then let go: each retry records the oldest that wait, a
// commit's worth, and asks for the next try soon; the rest wait on, in order, until all are in.
TEST(StoreSink, ManyHeldAreRecordedACommitAtATimeOldestFirst) {
  const long part = static_cast<long>(StoreSink::kRunsPerCommit);
  const long runs = part * 2 + 50;
  SinkOnAStore on(runs);
  on.Step("lock");
  for (long i = 0; i < runs; ++i) on.Step("end:" + std::to_string(1000 + i));
  on.Step("+200");
  on.Step("retry");
  ASSERT_EQ(on.sink_.Waiting(), runs);
  on.Step("unlock");
  for (long done : {part, part * 2}) {
    EXPECT_FALSE(on.sink_.Retry());
    EXPECT_TRUE(on.sink_.TryAgainSoon());
    EXPECT_EQ(on.Count("SELECT count(*) FROM runs"), done);
    EXPECT_EQ(on.Count("SELECT max(run_id) FROM runs"), 1000 + done - 1);
    EXPECT_EQ(on.sink_.Waiting(), runs - done);
  }
  EXPECT_TRUE(on.sink_.Retry());
  EXPECT_FALSE(on.sink_.TryAgainSoon());
  EXPECT_EQ(on.Count("SELECT count(*) FROM runs"), runs);
  EXPECT_EQ(on.Count("SELECT count(*) FROM outbox"), runs);
  EXPECT_EQ(on.said_.size(), static_cast<std::size_t>(runs));
}

// At the end the last try takes every commit it needs: nothing that could go in is said missing.
TEST(StoreSink, TheLastTryRecordsAllThatWait) {
  const long runs = static_cast<long>(StoreSink::kRunsPerCommit) * 2 + 50;
  SinkOnAStore on(runs);
  on.Step("lock");
  for (long i = 0; i < runs; ++i) on.Step("end:" + std::to_string(1000 + i));
  on.Step("unlock");
  EXPECT_TRUE(on.sink_.LastTry());
  EXPECT_FALSE(on.sink_.RecordsLost());
  EXPECT_EQ(on.Count("SELECT count(*) FROM runs"), runs);
  EXPECT_TRUE(on.said_.empty());
}

}  // namespace
}  // namespace cli::sinks
