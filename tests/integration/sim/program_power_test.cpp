// The q57sim program playing a unit that is switched on and off on a fixed port, as a production
// station sees it: a unit still off (or booting), a unit pulled and put back, a flashed unit that
// goes away after its completion, and a flashed unit that keeps answering.
#include <signal.h>

#include <gtest/gtest.h>

#include "device_harness.h"
#include "host_harness.h"

namespace {

using simtest::SimHost;
using simtest::SrecLine;

class SimPower : public SimHost {
 protected:
  // A small download to its acknowledgment, then a command that shows the ack was taken.
  void CompleteDownload() {
    ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
    SendText(SrecLine(1, 0, {1, 2, 3}));
    SendText(SrecLine(9, 0, {}));
    ASSERT_EQ(ReadDevicePacket(7000), PKT_DATA_END);
    ASSERT_EQ(ReadDevicePacket(7000), PKT_DONE);
    WriteByte(ESC);
    WriteByte(PKT_DONE_ACK);
    FlushComPort();
    ASSERT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  }
  // The report is written at every switching: waits until it lists `events` of them (the state
  // at the start included) and returns them as "state cause".
  std::vector<std::string> WaitForPower(std::size_t events) {
    std::vector<std::string> timeline;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (timeline.size() < events && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto report = sim->Report();
      if (!report) continue;
      timeline.clear();
      for (const auto& event : (*report)["power"]) {
        timeline.push_back(event["state"].get<std::string>() + " " +
                           event["cause"].get<std::string>());
      }
    }
    return timeline;
  }
  // Nothing at all comes back: no echo, no reply.
  void ExpectNoAnswer() {
    EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 300), AT_TIMEOUT);
    EXPECT_EQ(RxCount(), 0);
  }
};

TEST_F(SimPower, PowerOnAfterAnswersNothingUntilThenAndAsUsualAfter) {
  ASSERT_NO_FATAL_FAILURE(Start({"--power-on-after", "1.5", "--keep-serving"}));
  const auto started = std::chrono::steady_clock::now();
  ExpectNoAnswer();
  std::this_thread::sleep_until(started + std::chrono::milliseconds(1800));
  EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  CloseComPort();
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  const auto& power = (*report)["power"];
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0]["at_ms"].get<long long>(), 0);
  EXPECT_EQ(power[0]["state"].get<std::string>(), "off");
  EXPECT_EQ(power[1]["at_ms"].get<long long>(), 1500);
  EXPECT_EQ(power[1]["state"].get<std::string>(), "on");
  EXPECT_EQ(power[1]["cause"].get<std::string>(), "power-on-after");
  EXPECT_EQ((*report)["bytes_while_off"].get<long long>(), 5);
  EXPECT_EQ((*report)["commands"].size(), 1u);
}

// A switching applies to every byte the host writes after sending the signal.
TEST_F(SimPower, Sigusr1SwitchesTheUnitOffMidDownloadAndSigusr2OnAgain) {
  ASSERT_NO_FATAL_FAILURE(Start({"--keep-serving", "--verbose"}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  sim->Signal(SIGUSR1);
  ExpectNoAnswer();
  sim->Signal(SIGUSR2);
  // Still in download mode this would be a record line, and go unanswered.
  EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK) << "a unit that comes on is fresh";
  EXPECT_EQ(WaitForPower(3), (std::vector<std::string>{"on start", "off SIGUSR1", "on SIGUSR2"}));
  CloseComPort();
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["bytes_while_off"].get<long long>(), 5);
  EXPECT_EQ((*report)["download_sessions"].get<long long>(), 1);
  EXPECT_NE(sim->Stderr().find("power off (SIGUSR1)"), std::string::npos);
  EXPECT_NE(sim->Stderr().find("power on (SIGUSR2)"), std::string::npos);
}

TEST_F(SimPower, AFlashedUnitGoesOffAfterItsCompletionAndTheNextOneComesOnBySigusr2) {
  ASSERT_NO_FATAL_FAILURE(
      Start({"--keep-serving", "--completion-delay", "0", "--power-off-after-completion", "0.5"}));
  ASSERT_NO_FATAL_FAILURE(CompleteDownload());
  EXPECT_EQ(WaitForPower(2),
            (std::vector<std::string>{"on start", "off power-off-after-completion"}));
  ExpectNoAnswer();
  sim->Signal(SIGUSR2);
  ASSERT_EQ(WaitForPower(3).size(), 3u);
  ASSERT_NO_FATAL_FAILURE(CompleteDownload());
  EXPECT_EQ(WaitForPower(4).back(), "off power-off-after-completion");
  CloseComPort();
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["completions"].get<long long>(), 2);
  EXPECT_EQ((*report)["download_sessions"].get<long long>(), 2);
}

TEST_F(SimPower, KeepServingAnswersTheDialogueOnEveryOpenAfterACompletedDownload) {
  ASSERT_NO_FATAL_FAILURE(Start({"--keep-serving", "--completion-delay", "0"}));
  ASSERT_NO_FATAL_FAILURE(CompleteDownload());
  CloseComPort();
  for (int open = 0; open < 3; ++open) {
    ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
    ASSERT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK) << "open " << open;
    char info[128] = "";
    ASSERT_EQ(QueryStringCommand(STR_CMD_IDENTIFY, info, 3000), AT_OK) << "open " << open;
    EXPECT_STREQ(info, "Q-VARD Q-57TM3");
    ASSERT_EQ(QueryStringCommand(STR_CMD_INFO, info, 3000), AT_OK) << "open " << open;
    EXPECT_STREQ(info, "Q57TM3 FW 1.00 SN 57000123");
    CloseComPort();
  }
  // A close never ends it with --keep-serving: the next open is answered.
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  CloseComPort();
  EXPECT_TRUE(sim->Running());
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["completions"].get<long long>(), 1);
  EXPECT_TRUE((*report)["ack_received"].get<bool>());
  EXPECT_EQ((*report)["commands"].size(), 2u + 3 * 3 + 1);
}

}  // namespace
