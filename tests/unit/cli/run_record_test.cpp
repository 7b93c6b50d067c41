// The record's table beyond the stores: fields found in the others with the context's settings,
// what shows beside a result, and the context as a worker is given it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "cli/runs/run_record.h"

namespace cli {
namespace {

// The serial is found wherever a run's record is made (the worker, the one-device run), and a
// stale value never survives a pattern that finds none.
TEST(RunRecordFields, TheSerialIsTheFirstGroupOfTheFirstMatchInTheInformationLine) {
  const struct {
    const char* pattern;
    const char* info;
    const char* serial;
  } cases[] = {
      {"SN ([0-9]+)", "Q-57TM3 SN 00042 rev B", "00042"},   // the first group
      {"SN [0-9]+", "Q-57TM3 SN 00042 rev B", "SN 00042"},  // no group: the whole match
      {"SN ([0-9]+)", "SN 1, then SN 2", "1"},              // the first match
      {"(X)?SN ([0-9]+)", "SN 7", ""},                      // its first group took no part
      {"SN ([0-9]+)", "Q-57TM3 rev B", ""},                 // no match
      {"", "Q-57TM3 SN 00042", ""},                         // no pattern
  };
  for (const auto& c : cases) {
    RunRecord record;
    record.info = c.info;
    record.serial = "stale";
    RecordContext context;
    context.serialPattern = c.pattern;
    FindFields(&record, context);
    EXPECT_EQ(record.serial, c.serial) << c.pattern << " in " << c.info;
    const std::vector<std::string> beside = BesideResult(record);
    EXPECT_EQ(beside, std::string(c.serial).empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.serial})
        << c.pattern;
    const nlohmann::json serial = ToJson(record)["serial"];
    EXPECT_EQ(serial, std::string(c.serial).empty() ? nlohmann::json() : nlohmann::json(c.serial));
  }
}

// A worker is given the context as one value: every setting of the command line comes back.
TEST(RunRecordFields, TheContextComesBackWithItsSettings) {
  RecordContext context{"bench-1", "1.10", std::string(64, 'a'), "1.0.0", "host-1", ""};
  context.serialPattern = "SN ([0-9]+)";
  const nlohmann::json given = ToJson(context);
  EXPECT_EQ(given["serial_pattern"], "SN ([0-9]+)");
  RecordContext back;
  ASSERT_TRUE(FromJson(given, &back));
  EXPECT_EQ(back.serialPattern, context.serialPattern);
  EXPECT_EQ(back.station, "bench-1");
  EXPECT_EQ(back.host, "host-1");
}

// The record's options: each a setting with a place, or a filter of a stored column, with its
// help in both languages; each name once.
TEST(RunRecordFields, EachOptionIsASettingOrAFilterOfAStoredColumn) {
  std::set<std::string> names;
  for (const RecordOption& option : RecordOptions()) {
    EXPECT_TRUE(names.insert(option.name).second) << option.name;
    EXPECT_EQ(std::string(option.name).rfind("--", 0), 0u) << option.name;
    EXPECT_NE((option.setting != nullptr), (option.column != nullptr)) << option.name;
    if (option.column != nullptr) {
      EXPECT_NE(FieldOf(option.column), nullptr) << option.name;
    }
    EXPECT_NE(std::string(option.help), "") << option.name;
    EXPECT_NE(std::string(option.helpJapanese), "") << option.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"--serial-pattern", "--serial"}));
}

}  // namespace
}  // namespace cli
