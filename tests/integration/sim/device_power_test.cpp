// The unit's power with a made-up clock: switched off it takes what comes and answers nothing, a
// switching loses the session, the timed switchings, and the report's timeline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device_harness.h"

namespace {

using simtest::DeviceHarness;
using simtest::SrecLine;
using simtest::TestOptions;

using simtest::kEsc;

// The report's power timeline as "at_ms state cause" lines.
std::vector<std::string> PowerTimeline(const q57sim::Device& device) {
  // The timeline is read back from the JSON text, not from the device object, so a report that no
  // longer parses fails the test too: parse throws, and so does get on a state or cause that is
  // not a string.
  const auto report = nlohmann::json::parse(device.ReportJson());
  std::vector<std::string> lines;
  for (const auto& event : report["power"]) {
    lines.push_back(std::to_string(event["at_ms"].get<long long>()) + " " +
                    event["state"].get<std::string>() + " " + event["cause"].get<std::string>());
  }
  return lines;
}

// The clock is stepped to the edge of the delay: 1000 and then 499 make 1499, and one more
// millisecond reaches 1500. Bytes that come before that are counted and dropped, not kept for the
// moment the unit comes on.
TEST(SimPower, OffUntilThePowerOnDelayThenAnswersAsUsual) {
  auto options = TestOptions();
  options.powerOnAfterMs = 1500;
  DeviceHarness h(options);
  EXPECT_FALSE(h.device.PoweredOn());
  EXPECT_EQ(h.device.NextWake(), h.now + 1500);
  // Half a command while off is lost with the power: only "z1" is left for the unit to see.
  EXPECT_EQ(h.Exchange("atz1\r", 1000), "");
  EXPECT_EQ(h.Exchange("at", 499), "");
  // Being off is not like a stall: the unit keeps taking bytes from the line and throws them away.
  EXPECT_TRUE(h.device.TakesInput(h.now));
  EXPECT_FALSE(h.device.PoweredOn());
  h.Run(1);
  EXPECT_TRUE(h.device.PoweredOn());
  EXPECT_EQ(h.Exchange("z1\r"), "z1\r\r\nERROR\r\n");
  EXPECT_EQ(h.Exchange("ati4\r"), "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n");

  EXPECT_EQ(PowerTimeline(h.device),
            (std::vector<std::string>{"0 off start", "1500 on power-on-after"}));
  const auto report = nlohmann::json::parse(h.device.ReportJson());
  // The seven are "atz1\r" and "at". The total adds "z1\r" and "ati4\r", and only these two reach
  // the command list.
  EXPECT_EQ(report["bytes_while_off"].get<long long>(), 7);
  EXPECT_EQ(report["total_bytes_in"].get<long long>(), 7 + 3 + 5);
  EXPECT_EQ(report["commands"].size(), 2u);
}

TEST(SimPower, AUnitOnFromTheStartShowsThatAlone) {
  DeviceHarness h;
  EXPECT_TRUE(h.device.PoweredOn());
  // With no timed switching set and nothing waiting to go out, there is no moment to wake for.
  EXPECT_EQ(h.device.NextWake(), std::nullopt);
  EXPECT_EQ(PowerTimeline(h.device), std::vector<std::string>{"0 on start"});
  h.device.SwitchPower(true, h.now, "hand");
  EXPECT_EQ(PowerTimeline(h.device), std::vector<std::string>{"0 on start"})
      << "a switching that changes nothing is no event";
}

// Both lines are taken at 0 ms and their packet is due at 100, so the switching at 50 finds it
// still queued. The queue and the download mode go with the power; the counters in the report
// stay.
TEST(SimPower, SwitchingOffLosesTheSessionAndUnsentBytesButNotTheDownloadsRecord) {
  auto options = TestOptions();
  options.packetDelayMs = 100;
  DeviceHarness h(options);
  h.EnterDownload();
  h.Send(SrecLine(1, 0, {1}) + SrecLine(9, 0, {}));
  EXPECT_TRUE(h.device.OutputPending()) << "ESC 0x72 is due 100 ms later";
  h.Run(50);
  h.device.SwitchPower(false, h.now, "hand");
  EXPECT_FALSE(h.device.OutputPending());
  EXPECT_FALSE(h.device.InDownloadMode());
  EXPECT_EQ(h.Exchange("atz1\r", 60000), "") << "no packet, no completion, no answer while off";
  h.device.SwitchPower(true, h.now, "hand");
  EXPECT_EQ(h.Exchange("atz1\r"), "atz1\r\r\nOK\r\n") << "a unit that comes on is in command mode";

  EXPECT_EQ(PowerTimeline(h.device),
            (std::vector<std::string>{"0 on start", "50 off hand", "60050 on hand"}));
  const auto report = nlohmann::json::parse(h.device.ReportJson());
  EXPECT_EQ(report["lines_received"].get<long long>(), 2);
  EXPECT_EQ(report["download_sessions"].get<long long>(), 1);
  EXPECT_FALSE(report["done_sent"].get<bool>());
  EXPECT_EQ(report["bytes_while_off"].get<long long>(), 5);
}

TEST(SimPower, AUnitSwitchedOffTakesEverythingEvenInAStall) {
  auto options = TestOptions();
  options.stallAfterLine = 1;
  DeviceHarness h(options);
  h.EnterDownload();
  h.Send(SrecLine(1, 0, {1}) + SrecLine(1, 1, {2}));
  EXPECT_FALSE(h.device.TakesInput(h.now));
  h.device.SwitchPower(false, h.now, "hand");
  EXPECT_TRUE(h.device.TakesInput(h.now));
  h.device.SwitchPower(true, h.now, "hand");
  EXPECT_EQ(h.Run(60000), "");
  EXPECT_EQ(h.device.LinesReceived(), 1) << "the held line went with the power";
}

class SimPowerAfterCompletion : public ::testing::Test {
 protected:
  SimPowerAfterCompletion() : h(Options()) {}
  // Static because it runs in the constructor's initialiser, before h exists.
  static q57sim::Options Options() {
    auto options = TestOptions();
    // Without this delay ESC 0x94 follows ESC 0x72 at the same clock reading, so Complete gets
    // both from one Exchange.
    options.completionDelayMs = 0;
    options.powerOffAfterCompletionMs = 3000;
    return options;
  }
  // A download to its acknowledgment; returns the clock reading of the acknowledgment.
  q57sim::Millis Complete() {
    h.EnterDownload();
    EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), kEsc + "\x72" + kEsc + "\x94");
    h.Exchange(kEsc + "\x91");
    return h.now;
  }

  DeviceHarness h;
};

TEST_F(SimPowerAfterCompletion, SwitchesOffThatLongAfterTheAcknowledgment) {
  const auto ack = Complete();
  EXPECT_EQ(h.device.Completions(), 1);
  EXPECT_EQ(h.device.NextWake(), ack + 3000);
  // The unit works as usual up to the last millisecond, 2999 here and 1 below, and a command in
  // between does not put the switching off.
  EXPECT_EQ(h.Exchange("atz1\r", 2999), "atz1\r\r\nOK\r\n");
  EXPECT_TRUE(h.device.PoweredOn());
  h.Run(1);
  EXPECT_FALSE(h.device.PoweredOn());
  EXPECT_EQ(h.Exchange("atz1\r", 60000), "");
  // The harness clock starts at 1000 and the report's times at 0, hence the minus 1000: the
  // acknowledgment comes at 1000, so the unit goes off at 4000 on the clock and at 3000 in the
  // report.
  EXPECT_EQ(PowerTimeline(h.device).back(),
            std::to_string(ack + 3000 - 1000) + " off power-off-after-completion");

  // The next unit: switched on by hand, flashed, and off again after its own completion.
  h.device.SwitchPower(true, h.now, "hand");
  const auto second = Complete();
  EXPECT_EQ(h.device.Completions(), 2);
  h.Run(3000);
  EXPECT_FALSE(h.device.PoweredOn());
  // On at the start, off by the timer, on by hand, off by the timer again.
  EXPECT_EQ(PowerTimeline(h.device).size(), 4u);
  EXPECT_EQ(PowerTimeline(h.device).back(),
            std::to_string(second + 3000 - 1000) + " off power-off-after-completion");
}

TEST_F(SimPowerAfterCompletion, ASwitchingByHandDropsTheTimedOne) {
  Complete();
  h.Run(10);
  h.device.SwitchPower(false, h.now, "hand");
  h.Run(10);
  h.device.SwitchPower(true, h.now, "hand");
  // The completion had set a switching for 3000 ms after the acknowledgment. Going off at 10 and
  // on at 20 must clear it, or the 60000 ms below would run past it and leave the unit off.
  EXPECT_EQ(h.device.NextWake(), std::nullopt);
  EXPECT_EQ(h.Exchange("atz1\r", 60000), "atz1\r\r\nOK\r\n");
  EXPECT_TRUE(h.device.PoweredOn());
}

}  // namespace
