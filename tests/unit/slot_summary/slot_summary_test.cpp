// --history --summary over the station's store: what counts as a unit and how it is counted, per
// station and slot, in a window of time, in natural order; and the three forms of its output.
#include "cli/slot_summary/slot_summary.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/slot_summary/summary_output.h"

namespace cli::slot_summary {
namespace {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/slot_summary_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ShiftRun {
  std::string station;
  std::string slot;
  std::string label;
  RunResult result;
  int code;
  std::string time;
};

RunRecord Outcome(const ShiftRun& run, int number) {
  RunRecord o;
  o.runId = "run-" + std::to_string(number);
  o.time = run.time;
  o.slot = run.slot;
  o.label = run.label;
  o.result = run.result;
  o.failureCode = run.code;
  o.info = "Q57TM3 FW 1.00 SN " + std::to_string(57000000 + number);
  o.recordsTotal = 35;
  o.recordsSent = run.result == RunResult::kOk ? 35 : 3;
  o.totalSeconds = 1.5;
  return o;
}

constexpr RunResult kOk = RunResult::kOk;
constexpr RunResult kFailed = RunResult::kFailed;

// A week of two stations, in Tokyo's time: runs on the 17th, one on the 16th, one on the 18th.
const std::vector<ShiftRun> kRuns = {
    // bench-1, Bay 10: two ok and a 009.
    {"bench-1", "port10", "Bay 10", kOk, 0, "2026-12-17T08:00:00+09:00"},
    {"bench-1", "port10", "Bay 10", kOk, 0, "2026-12-17T08:01:00+09:00"},
    {"bench-1", "port10", "Bay 10", kFailed, 9, "2026-12-17T08:02:00+09:00"},
    // bench-1, Bay 2: a worn socket. 008 twice, a unit pulled (012), a failure without a code,
    // one ok; no answer and an interrupted run are no units.
    {"bench-1", "port2", "Bay 2", kFailed, 8, "2026-12-17T09:00:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 12, "2026-12-17T09:01:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 8, "2026-12-17T09:02:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 0, "2026-12-17T09:03:00+09:00"},
    {"bench-1", "port2", "Bay 2", kOk, 0, "2026-12-17T09:04:00+09:00"},
    {"bench-1", "port2", "Bay 2", RunResult::kNoDevice, 0, "2026-12-17T09:05:00+09:00"},
    {"bench-1", "port2", "Bay 2", RunResult::kInterrupted, 0, "2026-12-17T09:06:00+09:00"},
    // bench-1, a slot without a label, and runs of no slot (--each).
    {"bench-1", "port3", "", kOk, 0, "2026-12-17T10:00:00+09:00"},
    // ... given a label later that day: another row.
    {"bench-1", "port3", "Bay 3", kFailed, 9, "2026-12-17T10:30:00+09:00"},
    {"bench-1", "", "", kFailed, 5, "2026-12-17T10:01:00+09:00"},
    // bench-2: the same slot name and label on another station; one run the day before and one
    // the day after.
    {"bench-2", "port2", "Bay 2", kOk, 0, "2026-12-16T23:59:59+09:00"},
    {"bench-2", "port2", "Bay 2", kFailed, 12, "2026-12-17T11:00:00+09:00"},
    {"bench-2", "port2", "Bay 2", kOk, 0, "2026-12-18T00:00:00+09:00"},
    // bench-2: only no answer: no unit, so no row.
    {"bench-2", "port9", "Bay 9", RunResult::kNoDevice, 0, "2026-12-17T11:00:00+09:00"},
};

SlotUnits Slot(const std::string& station, std::optional<std::string> slot,
               std::optional<std::string> label, long ok, std::map<int, long> failed) {
  return SlotUnits{station, std::move(slot), std::move(label), ok, std::move(failed)};
}

class StoreSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    ASSERT_EQ(store_.Open(folder_ / "runs.sqlite"), "");
    int number = 0;
    for (const ShiftRun& run : kRuns) {
      const RecordContext context{run.station, "1.10", std::string(64, 'a'), "1.0.0", "", ""};
      ASSERT_EQ(store_.Record(Outcome(run, ++number), context), "");
    }
    // A run whose end never came (its station killed): interrupted, no unit.
    const RecordContext context{"bench-1", "1.10", std::string(64, 'a'), "1.0.0", "", ""};
    ASSERT_EQ(
        store_.RecordStart(
            Outcome({"bench-1", "port10", "Bay 10", kOk, 0, "2026-12-17T12:00:00+09:00"}, ++number),
            context),
        "");
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  std::vector<SlotUnits> Summary(const SummaryWindow& window, std::string* error) {
    SlotSummary summary;
    *error = CountStoreUnits(store_, window,
                             [&summary](const UnitCount& count) { summary.Take(count); });
    return summary.Slots();
  }

  TempFolder folder_;
  store::RunStore store_;
};

TEST_F(StoreSummary, CountsEachSlotsUnitsInTheWindowInNaturalOrder) {
  const std::vector<SlotUnits> wholeWeek = {
      Slot("bench-1", std::nullopt, std::nullopt, 0, {{5, 1}}),
      Slot("bench-1", "port2", "Bay 2", 1, {{8, 2}, {12, 1}, {0, 1}}),
      Slot("bench-1", "port3", "Bay 3", 0, {{9, 1}}),
      Slot("bench-1", "port10", "Bay 10", 2, {{9, 1}}),
      Slot("bench-1", "port3", std::nullopt, 1, {}),  // its name where it has no label
      Slot("bench-2", "port2", "Bay 2", 2, {{12, 1}}),
  };
  std::vector<SlotUnits> the17th = wholeWeek;
  the17th.back() = Slot("bench-2", "port2", "Bay 2", 0, {{12, 1}});
  const struct {
    SummaryWindow window;
    std::vector<SlotUnits> slots;
  } cases[] = {
      {{}, wholeWeek},
      {{"", "now"}, wholeWeek},
      {{"2026-12-17", "2026-12-17"}, the17th},  // the whole day, local time
      {{"2026-12-16T15:00:00Z", "2026-12-17T14:59:59.999Z"}, the17th},
      {{"2026-12-17T11:00", ""}, {Slot("bench-2", "port2", "Bay 2", 1, {{12, 1}})}},
      {{"", "2026-12-17T08:01"},
       {Slot("bench-1", "port10", "Bay 10", 2, {}), Slot("bench-2", "port2", "Bay 2", 1, {})}},
      {{"2026-12-17T09:05", "2026-12-17T09:59"}, {}},  // no answer and interrupted alone
      {{"now", ""}, {}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Summary(c.window, &error), c.slots)
        << "since '" << c.window.since << "' until '" << c.window.until << "'";
    EXPECT_EQ(error, "");
  }
}

// The times are read as --history reads them, with its refusals.
TEST_F(StoreSummary, RefusesATimeAsHistoryDoes) {
  for (const SummaryWindow& window : {SummaryWindow{"2027", ""}, SummaryWindow{"", "2026-02-30"},
                                      SummaryWindow{"yesterday", ""}}) {
    std::string error;
    const std::vector<SlotUnits> slots = Summary(window, &error);
    EXPECT_TRUE(slots.empty());
    std::string since;
    std::string until;
    const std::string expected =
        store::HistoryTimes({"", window.since, window.until, "", {}}, &since, &until);
    EXPECT_NE(expected, "");
    EXPECT_EQ(error, expected);
  }
}

TEST_F(StoreSummary, YieldIsOkOverOkAndFailed) {
  std::string error;
  const std::vector<SlotUnits> slots = Summary({}, &error);
  ASSERT_EQ(slots.size(), 6u) << error;
  EXPECT_EQ(slots[0].Yield(), 0.0);        // no slot: one 005
  EXPECT_EQ(slots[1].Yield(), 1.0 / 5.0);  // Bay 2: pulled and codeless failures count
  EXPECT_EQ(slots[3].Yield(), 2.0 / 3.0);
  EXPECT_EQ(slots[4].Yield(), 1.0);
}

TEST(NaturalOrder, ReadsNumbersAsNumbers) {
  const struct {
    std::string a;
    std::string b;
  } ordered[] = {
      {"Bay 2", "Bay 10"},
      {"port9", "port10"},
      {"pci-0000:00:14.0-usb-0:1.2:1.0-port0", "pci-0000:00:14.0-usb-0:1.10:1.0-port0"},
      {"bench-2", "bench-10"},
      {"Bay 10", "Bay 10a"},
      {"Bay", "Bay 1"},
      {"Bay 2", "Bay 2 "},
      {"A", "a"},
  };
  for (const auto& o : ordered) {
    EXPECT_TRUE(NaturalLess(o.a, o.b)) << o.a << " < " << o.b;
    EXPECT_FALSE(NaturalLess(o.b, o.a)) << o.b << " < " << o.a;
  }
  EXPECT_FALSE(NaturalLess("Bay 2", "Bay 2"));
}

// The output of a small summary: a slot of ten thousand units with one failure, a slot with every
// unit failed, and names with what folders and label files may hold.
class SummaryOutput : public ::testing::Test {
 protected:
  const std::vector<SlotUnits> slots_ = {
      Slot("=cmd|' /C calc'!A0", "port1", "Bay 1", 9999, {{8, 1}}),
      Slot("bench-1", "port2", "\x1b[2JBay \u202e2", 0, {{12, 3}, {0, 1}, {9, 30}}),
      Slot("bench-1", std::nullopt, std::nullopt, 4, {}),
  };
};

TEST_F(SummaryOutput, TableIsForPeopleAndInert) {
  const std::string table = FormatSummary(slots_, store::HistoryFormat::kTable);
  EXPECT_EQ(table.find_first_of("\x1b"), std::string::npos) << table;
  EXPECT_EQ(table.find("\u202e"), std::string::npos) << table;
  const std::vector<std::string> lines = [&table] {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < table.size();) {
      const std::size_t end = table.find('\n', at);
      out.push_back(table.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << table;
  EXPECT_EQ(lines[0].rfind("station", 0), 0u) << table;
  // 9,999 of 10,000 is not shown as 100.0 %; codes in order, one without a code last.
  EXPECT_NE(lines[1].find("  9999       1   99.9 %  008: 1"), std::string::npos) << table;
  EXPECT_NE(lines[2].find("\\x1b[2JBay \\u202e2"), std::string::npos) << table;
  EXPECT_NE(lines[2].find("     0      34    0.0 %  009: 30, 012: 3, none: 1"), std::string::npos)
      << table;
  EXPECT_NE(lines[3].find("     4       0  100.0 %"), std::string::npos) << table;
  // The columns line up: each number ends where its heading does.
  const std::size_t yieldEnd = lines[0].find("yield") + 5;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(yieldEnd - 1, 1), "%") << table;
  }
}

TEST_F(SummaryOutput, CsvIsRfc4180WithFormulasQuoted) {
  const std::string csv = FormatSummary(slots_, store::HistoryFormat::kCsv);
  EXPECT_EQ(csv,
            "station,slot,label,ok,failed,yield,failed_by_code\r\n"
            "\"'=cmd|' /C calc'!A0\",port1,Bay 1,9999,1,0.9999,008: 1\r\n"
            "bench-1,port2,\x1b[2JBay \u202e2,0,34,0.0,\"009: 30, 012: 3, none: 1\"\r\n"
            "bench-1,,,4,0,1.0,\r\n");
}

TEST_F(SummaryOutput, JsonIsOneObjectPerSlot) {
  const std::string text = FormatSummary(slots_, store::HistoryFormat::kJson);
  std::vector<nlohmann::json> rows;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    rows.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 3u) << text;
  EXPECT_EQ(rows[1], nlohmann::json::parse(R"({"station":"bench-1","slot":"port2",
      "label":"\u001b[2JBay \u202e2","ok":0,"failed":34,"yield":0.0,
      "failed_by_code":{"009":30,"012":3,"none":1}})"));
  EXPECT_EQ(rows[0]["yield"], 0.9999);
  EXPECT_TRUE(rows[2]["slot"].is_null() && rows[2]["label"].is_null()) << rows[2];
  EXPECT_EQ(rows[2]["failed_by_code"], nlohmann::json::object());
  // Keys in a fixed order, for people who read the lines too.
  EXPECT_EQ(text.rfind("{\"station\":\"=cmd", 0), 0u) << text;
}

}  // namespace
}  // namespace cli::slot_summary
