// The queries on the run's state: every step of both phases maps to what the run is doing and
// how far it has got, and a whole run against a scripted device passes through them in order.
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "run/run.h"
#include "run/run_activity.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

// The fields up to succeeded are written to gRunState; those from activity on are the answers
// expected from the queries.
struct StateCase {
  const char* name;
  RunPhase phase;
  int step;
  int counter;
  int progress;
  bool failed;
  bool succeeded;
  RunActivity activity;
  RunStage stage;
  // Equal to counter while records are being sent, 0 before that, and -1 in the later transfer
  // steps, where counter no longer counts records.
  int recordsSent;
  // Equal to counter in the completion wait (transfer step 2), 0 in the other rows.
  int secondsWaited;
  // True from detect step 4 on and throughout the transfer phase, even after a failure there.
  bool deviceFound;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

class RunStateQueries : public ::testing::TestWithParam<StateCase> {};

TEST_P(RunStateQueries, AnswerFromTheStepOfThePhase) {
  const StateCase& c = GetParam();
  // gRunState is global and outlives a test, so anything an earlier test left in it has to go
  // before the row is applied.
  std::memset(&gRunState, 0, sizeof gRunState);
  gRunState.phase = c.phase;
  gRunState.step = c.step;
  gRunState.counter = c.counter;
  gRunState.progress = c.progress;
  gRunState.failed = c.failed;
  gRunState.succeeded = c.succeeded;
  // Not 0, so that RunPortIndex is seen to follow attempt; a query that returned a cleared field
  // would give 0.
  gRunState.attempt = 2;
  gRunState.failureCode = c.failed ? 9 : 0;

  EXPECT_EQ(CurrentRunActivity(), c.activity);
  EXPECT_EQ(CurrentRunStage(), c.stage);
  EXPECT_EQ(RunRecordsSent(), c.recordsSent);
  EXPECT_EQ(RunSecondsWaitedForCompletion(), c.secondsWaited);
  EXPECT_EQ(RunDeviceFound(), c.deviceFound);
  EXPECT_EQ(RunPortIndex(), 2);
  EXPECT_EQ(RunFailureCode(), c.failed ? 9 : 0);
}

constexpr RunPhase D = PHASE_DETECT;
constexpr RunPhase T = PHASE_TRANSFER;

// The step alone does not decide the answer. NoDevice has the step of OpenAndReset, but its failed
// flag turns the activity into stopped and the stage into ended. CompletionWait, DeviceFinished
// and Succeeded share step 2 and counter 3: progress at PROGRESS_MAX changes only the stage, and
// succeeded then changes both. FailedInTheRecords still reports its 37 records. The out-of-range
// rows give stopped without ending the stage, since no flag is set.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, RunStateQueries,
    ::testing::Values(
        // name, phase, step, counter, progress, failed, succeeded: activity, stage, records,
        // seconds waited, device found
        StateCase{"SetUp", D, 0, 0, 0, false, false, ACTIVITY_PREPARING, STAGE_BEFORE, 0, 0, false},
        StateCase{"OpenAndReset", D, 1, 0, 4, false, false, ACTIVITY_OPENING_PORT, STAGE_DETECTING,
                  0, 0, false},
        StateCase{"Identify", D, 2, 0, 4, false, false, ACTIVITY_IDENTIFYING, STAGE_DETECTING, 0, 0,
                  false},
        StateCase{"QueryInfo", D, 3, 0, 4, false, false, ACTIVITY_READING_INFO, STAGE_DETECTING, 0,
                  0, false},
        StateCase{"Found", D, 4, 0, 10, false, false, ACTIVITY_DEVICE_FOUND, STAGE_DETECTING, 0, 0,
                  true},
        StateCase{"DetectStepOutOfRange", D, 5, 0, 10, false, false, ACTIVITY_STOPPED,
                  STAGE_DETECTING, 0, 0, false},
        StateCase{"NoDevice", D, 1, 0, 6, true, false, ACTIVITY_STOPPED, STAGE_ENDED, 0, 0, false},
        StateCase{"DownloadMode", T, 0, 0, 10, false, false, ACTIVITY_DOWNLOAD_MODE,
                  STAGE_TRANSFERRING, 0, 0, true},
        StateCase{"Records", T, 1, 37, 400, false, false, ACTIVITY_SENDING_RECORDS,
                  STAGE_TRANSFERRING, 37, 0, true},
        StateCase{"FailedInTheRecords", T, 1, 37, 400, true, false, ACTIVITY_STOPPED, STAGE_ENDED,
                  37, 0, true},
        StateCase{"CompletionWait", T, 2, 3, 957, false, false, ACTIVITY_WAITING_FOR_COMPLETION,
                  STAGE_TRANSFERRING, -1, 3, true},
        StateCase{"DeviceFinished", T, 2, 3, PROGRESS_MAX, false, false,
                  ACTIVITY_WAITING_FOR_COMPLETION, STAGE_DEVICE_FINISHED, -1, 3, true},
        StateCase{"Succeeded", T, 2, 3, PROGRESS_MAX, false, true, ACTIVITY_FINISHED, STAGE_ENDED,
                  -1, 3, true},
        StateCase{"TransferStepOutOfRange", T, 3, 0, 10, false, false, ACTIVITY_STOPPED,
                  STAGE_TRANSFERRING, -1, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

// What a front end sees of a whole run, asked after every step and at every repaint inside one.
struct Seen {
  RunActivity activity;
  RunStage stage;
  int port;
  int secondsWaited;
  // Note uses this to drop repeats, and EXPECT_EQ uses it to compare the whole sequence.
  bool operator==(const Seen& o) const {
    return std::tie(activity, stage, port, secondsWaited) ==
           std::tie(o.activity, o.stage, o.port, o.secondsWaited);
  }
};

// Makes a mismatch between the two vectors readable, as GoogleTest prints their elements through
// this operator.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{activity " << s.activity << ", stage " << s.stage << ", port " << s.port
            << ", waited " << s.secondsWaited << "}";
}

class RunActivityTest : public RunTest {
 protected:
  void Note() {
    const Seen now{CurrentRunActivity(), CurrentRunStage(), RunPortIndex(),
                   RunSecondsWaitedForCompletion()};
    // Only changes are kept, so several repaints within the same second of waiting add one entry
    // and the sequence does not depend on how often the view updates.
    if (seen_.empty() || !(seen_.back() == now)) seen_.push_back(now);
    // The maximum, because RunRecordsSent falls to -1 in the completion wait and the last reading
    // would lose the number.
    records_ = std::max(records_, RunRecordsSent());
  }

  void DriveNoting() {
    // Set before the run starts, so that changes inside a single step are noted too; the notes
    // after each step would miss those that come and go within it.
    fake_view::SetOnUpdate([this] { Note(); });
    RunOnInitDialog(Dialog());
    Note();
    while (DriveSteps(1) == 1) Note();
  }

  std::vector<Seen> seen_;
  int records_ = 0;
};

TEST_F(RunActivityTest, AWholeRunGoesThroughEveryActivityInOrder) {
  TestImage image;
  BuildStandardImage(&image, 10);
  UseImage(image);
  // The first attempt fails on the absent port, which is why ACTIVITY_OPENING_PORT is expected
  // twice, with port 0 and then port 1.
  fake::Port("COM1").exists = false;
  fake::FakePort& device = fake::Port("COM2");
  ScriptIdentifiedDevice(device);
  ScriptDownloadMode(device);
  ScriptRecordIntake(device, 12, 2500);  // done 2.5 s after the end of data

  DriveNoting();

  // With completion after 2.5 s the wait shows 0, 1 and 2 seconds but never 3. The last two
  // entries keep the 2, because neither the device finishing nor the end of the run resets the
  // counter.
  const std::vector<Seen> expected = {
      {ACTIVITY_PREPARING, STAGE_BEFORE, 0, 0},
      {ACTIVITY_OPENING_PORT, STAGE_DETECTING, 0, 0},
      {ACTIVITY_OPENING_PORT, STAGE_DETECTING, 1, 0},
      {ACTIVITY_IDENTIFYING, STAGE_DETECTING, 1, 0},
      {ACTIVITY_READING_INFO, STAGE_DETECTING, 1, 0},
      {ACTIVITY_DEVICE_FOUND, STAGE_DETECTING, 1, 0},
      {ACTIVITY_DOWNLOAD_MODE, STAGE_TRANSFERRING, 1, 0},
      {ACTIVITY_SENDING_RECORDS, STAGE_TRANSFERRING, 1, 0},
      {ACTIVITY_WAITING_FOR_COMPLETION, STAGE_TRANSFERRING, 1, 0},
      {ACTIVITY_WAITING_FOR_COMPLETION, STAGE_TRANSFERRING, 1, 1},
      {ACTIVITY_WAITING_FOR_COMPLETION, STAGE_TRANSFERRING, 1, 2},
      {ACTIVITY_WAITING_FOR_COMPLETION, STAGE_DEVICE_FINISHED, 1, 2},
      {ACTIVITY_FINISHED, STAGE_ENDED, 1, 2},
  };
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(records_, 12);
  EXPECT_STREQ(RunInfoAnswer(), "Q57TM3 V1.00");
  EXPECT_TRUE(RunDeviceFound());
}

TEST_F(RunActivityTest, ADeviceErrorStopsTheRunWithItsCodeAndTheRecordsSent) {
  TestImage image;
  BuildStandardImage(&image, 10);
  UseImage(image);
  fake::FakePort& device = fake::Port("COM1");
  ScriptIdentifiedDevice(device);
  ScriptDownloadMode(device);
  int lines = 0;
  // Only writes that begin with 'S' are counted, and the empty check guards w[0]. The fifth one is
  // answered with an error packet: ESC, code C1, then 05 and an item count of 0. lines is captured
  // by reference and has to live until the run is over.
  device.responder = [&lines](fake::FakePort& p, const std::string& w) {
    if (!w.empty() && w[0] == 'S' && ++lines == 5) p.Send(fake::Bytes({0x1B, 0xC1, 0x05, 0x00}));
  };

  DriveNoting();

  EXPECT_EQ(CurrentRunActivity(), ACTIVITY_STOPPED);
  EXPECT_EQ(CurrentRunStage(), STAGE_ENDED);
  EXPECT_EQ(RunFailureCode(), 9);
  // The record that drew the error was already written, so it counts as sent.
  EXPECT_EQ(RunRecordsSent(), 5);
}

}  // namespace
}  // namespace run_test
