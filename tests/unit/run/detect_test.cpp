// Device detection against scripted devices on the fake line.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

using fake_view::Kind;

// Runs steps until the transfer phase begins or the run ends.
void DriveDetection() {
  RunOnInitDialog(Dialog());
  // The phase is tested before each step is run, so the first transfer step is left pending. A
  // return other than 1 from DriveSteps means that no step ran, which ends the loop when the run
  // has ended.
  while (gRunState.phase == PHASE_DETECT && DriveSteps(1) == 1) {
  }
}

int CountWrites(const fake::FakePort& port, const std::string& text) {
  int n = 0;
  // Compares whole writes: a command is counted only if it went out in one piece with nothing
  // added.
  for (const std::string& w : port.writes()) n += w == text ? 1 : 0;
  return n;
}

class DetectTest : public RunTest {};

TEST_F(DetectTest, DeviceOnThirdPortLeavesBarAtFourAndLabelUntouchedUntilTen) {
  fake::Port("COM1").exists = false;
  fake::FakePort& com2 = fake::Port("COM2");
  com2.dsr = fake::Dsr::kOff;
  fake::FakePort& com3 = fake::Port("COM3");
  ScriptIdentifiedDevice(com3);

  DriveDetection();

  ASSERT_EQ(gRunState.phase, PHASE_TRANSFER);
  EXPECT_EQ(gRunState.step, 0);
  EXPECT_EQ(gRunState.attempt, 2);
  EXPECT_EQ(fake_view::PendingSteps(), 1);
  // The first 0 comes from setting up the scale. Then each attempt shows twice its index, 0, 2 and
  // 4 for COM1 to COM3, and finding the device moves the bar to 10.
  EXPECT_EQ(fake_view::BarPositions(), (std::vector<int>{0, 0, 2, 4, 10}));
  // 10 on a scale of 0 to 1000 is 1%.
  EXPECT_EQ(fake_view::LabelTexts(), (std::vector<std::string>{"  1%完了"}));
  // The label is first written after the bar reached 10.
  const auto events = fake_view::EventsWithoutUpdates();
  bool reachedTen = false;
  for (const auto& e : events) {
    if (e.kind == Kind::kSetBarPos && e.a == 10) reachedTen = true;
    if (e.kind == Kind::kSetPercentText) {
      EXPECT_TRUE(reachedTen) << "label set before 10";
    }
  }
  EXPECT_FALSE(com2.isOpen());
  EXPECT_FALSE(com2.dtr());
  EXPECT_TRUE(com3.isOpen()) << "the transfer needs the port left open";
  EXPECT_TRUE(IsComPortOpen());
  // The answers are kept without the echo line and the closing OK.
  EXPECT_STREQ(gRunState.identAnswer, "Q-VARD Q-57TM3");
  EXPECT_STREQ(gRunState.infoAnswer, "Q57TM3 V1.00");
  // No ati2 here: the full name in reply to ati4 is enough, and only ati3 follows.
  EXPECT_EQ(RedactedWrites(com3), (std::vector<std::string>{"atz1\\r", "ati4\\r", "ati3\\r"}));
}

TEST_F(DetectTest, NoDeviceOnAnyPortEndsWithTheMessageAfterTheFourthAttempt) {
  fake::Port("COM1").exists = false;
  fake::Port("COM2").dsr = fake::Dsr::kOff;
  fake::Port("COM3").openFails = true;
  fake::FakePort& com4 = fake::Port("COM4");  // a port with DSR and nothing that answers
  bool portClosedAtMessage = false;
  // Looks at the port at the moment the message appears. A check after the run could not tell
  // whether the port was closed before the box or after it.
  fake_view::SetOnShowError([&] { portClosedAtMessage = !IsComPortOpen(); });

  Drive();

  std::vector<std::string> tried;
  for (const auto& call : fake::Calls()) {
    // Failed opens are included because COM1 and COM3 never open and would otherwise be missing
    // from the order of attempts.
    if (call.kind == fake::CallKind::kOpen || call.kind == fake::CallKind::kOpenFailed) {
      tried.push_back(call.port);
    }
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(fake_view::BarPositions(), (std::vector<int>{0, 0, 2, 4, 6}));
  EXPECT_TRUE(fake_view::LabelTexts().empty());
  EXPECT_EQ(CountWrites(com4, "atz1\r"), 1) << "a port is tried once";

  const auto events = fake_view::EventsWithoutUpdates();
  // Without this, size() - 3 would wrap to a huge index if fewer events had been recorded.
  ASSERT_GE(events.size(), 3u);
  const auto& box = events[events.size() - 3];
  EXPECT_EQ(box.kind, Kind::kShowError);
  EXPECT_EQ(box.text, "ダウンロード対象が検出できませんでした。");
  EXPECT_EQ(box.caption, "Q-VARD Q-57TM3ダウンロード失敗");
  EXPECT_EQ(box.dialog, Dialog()) << "the message box is owned by the progress dialog";
  EXPECT_EQ(events[events.size() - 2].kind, Kind::kEndDialog);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_EXIT_FAILURE}));
  EXPECT_TRUE(portClosedAtMessage);
  EXPECT_FALSE(com4.isOpen());
  EXPECT_TRUE(gRunState.failed);
  // This ending explains itself by its text, so no failure code is set.
  EXPECT_EQ(gRunState.failureCode, 0);
}

TEST_F(DetectTest, WaitsForTheProgressBarBeforeSettingUpTheScale) {
  // The first two steps find no bar. Each sleeps 50 ms, 100 ms in all, and the step stays at 0 to
  // be tried again.
  fake_view::SetBarMissingFor(2);
  ScriptIdentifiedDevice(fake::Port("COM1"));

  RunOnInitDialog(Dialog());
  ASSERT_EQ(DriveSteps(2), 2);
  EXPECT_EQ(gRunState.step, 0);
  EXPECT_EQ(fake::ClockSleepCount(), 2u);
  EXPECT_EQ(fake::ClockSleptMs(), 100u);
  EXPECT_TRUE(fake::Calls().empty()) << "no port is touched before the bar exists";

  // The third step's events start at this index, so its range is at before + 1 and its step size
  // at before + 2.
  const std::size_t before = fake_view::Events().size();
  ASSERT_EQ(DriveSteps(1), 1);
  std::vector<Kind> kinds;
  for (std::size_t i = before; i < fake_view::Events().size(); ++i) {
    kinds.push_back(fake_view::Events()[i].kind);
  }
  // Position 0, range 0..1000, step 1, then the next step; the label keeps its template text.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kSetBarPos, Kind::kSetBarRange, Kind::kSetBarStep,
                                      Kind::kPostStep, Kind::kUpdate}));
  const auto& range = fake_view::Events()[before + 1];
  EXPECT_EQ(range.a, 0);
  EXPECT_EQ(range.b, 1000);
  EXPECT_EQ(fake_view::Events()[before + 2].a, 1);
  EXPECT_EQ(gRunState.step, 1);
  EXPECT_EQ(gRunState.attempt, 0);
}

// The replies hold what follows the echo line. A nullptr leaves the command unscripted, so the
// code under test has to wait out its time limit.
struct IdentifyCase {
  const char* name;
  const char* atz1Reply;  // nullptr: silent
  const char* ati4Reply;
  const char* ati2Reply;
  const char* ati3Reply;
  bool identified;
  // 0 when ati4 already gave the full name, and also when the reset failed and no identification
  // was tried.
  int ati2Sent;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) {
  *os << c.name;
}

// Replies after the echo line the device always sends first.
std::string Reply(const char* command, const char* lines) {
  // Reply("ati4", "ERROR\r\n") gives "ati4\r\r\nERROR\r\n"; the extra \r is the command's own,
  // echoed back.
  return std::string(command) + "\r\r\n" + lines;
}

class IdentifyTest : public DetectTest, public ::testing::WithParamInterface<IdentifyCase> {};

// Each row goes through up to four commands: atz1 must succeed, ati4 must give the full name or
// else ati2 the short one, and ati3 must then give an information line. A miss at any of these
// ends the attempt on COM1.
TEST_P(IdentifyTest, IdentifiesOnlyByTheExactAnswer) {
  const IdentifyCase& c = GetParam();
  fake::FakePort& com1 = fake::Port("COM1");
  if (c.atz1Reply) com1.Answer("atz1\r", Reply("atz1", c.atz1Reply));
  if (c.ati4Reply) com1.Answer("ati4\r", Reply("ati4", c.ati4Reply));
  if (c.ati2Reply) com1.Answer("ati2\r", Reply("ati2", c.ati2Reply));
  if (c.ati3Reply) com1.Answer("ati3\r", Reply("ati3", c.ati3Reply));

  DriveDetection();

  EXPECT_EQ(CountWrites(com1, "ati2\r"), c.ati2Sent);
  if (c.identified) {
    EXPECT_EQ(gRunState.phase, PHASE_TRANSFER);
    EXPECT_TRUE(com1.isOpen());
    EXPECT_EQ(gRunState.attempt, 0);
  } else {
    // COM2..COM4 do not exist: the run ends with the message, COM1 tried once and closed.
    EXPECT_TRUE(gRunState.failed);
    EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_EXIT_FAILURE}));
    EXPECT_EQ(com1.openCount(), 1);
    EXPECT_FALSE(com1.isOpen());
  }
}

constexpr const char* kOk = "OK\r\n";
// Accepted as a reply to ati4. The blank line before OK must not be taken for the answer.
constexpr const char* kName = "Q-VARD Q-57TM3\r\n\r\nOK\r\n";
// Accepted as a reply to ati2 only; the same text in reply to ati4 does not identify the device.
constexpr const char* kShort = "Q-VARD\r\nOK\r\n";
constexpr const char* kInfo = "Q57TM3 V1.00\r\nOK\r\n";

// The names must match to the last character: a different letter case or one trailing blank is
// refused. An ati4 reply that is an error, silence, a bare OK or another name leads to one ati2.
// In the Ati3 rows the name is already known, so their ati2 reply is nullptr and ati2Sent is 0.
// The Reset rows have good replies for everything after atz1, so only the reset can be what fails
// them.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"NameToAti4", kOk, kName, kShort, kInfo, true, 0},
        IdentifyCase{"Ati4ErrorThenShortName", kOk, "ERROR\r\n", kShort, kInfo, true, 1},
        IdentifyCase{"Ati4SilentThenShortName", kOk, nullptr, kShort, kInfo, true, 1},
        IdentifyCase{"Ati4OkWithoutInfoThenShortName", kOk, kOk, kShort, kInfo, true, 1},
        IdentifyCase{"Ati4OtherTextThenShortName", kOk, "Q-VARD Q-57TM2\r\nOK\r\n", kShort, kInfo,
                     true, 1},
        IdentifyCase{"Ati4ShortNameIsNotTheFullName", kOk, kShort, "ERROR\r\n", kInfo, false, 1},
        IdentifyCase{"LetterCaseDiffers", kOk, "q-vard q-57tm3\r\nOK\r\n", "q-vard\r\nOK\r\n",
                     kInfo, false, 1},
        IdentifyCase{"TrailingBlank", kOk, "Q-VARD Q-57TM3 \r\nOK\r\n", "Q-VARD \r\nOK\r\n", kInfo,
                     false, 1},
        IdentifyCase{"Ati2OkWithoutInfo", kOk, "ERROR\r\n", kOk, kInfo, false, 1},
        IdentifyCase{"Ati3OkWithoutInfo", kOk, kName, nullptr, kOk, false, 0},
        IdentifyCase{"Ati3Error", kOk, kName, nullptr, "ERROR\r\n", false, 0},
        IdentifyCase{"Ati3Silent", kOk, kName, nullptr, nullptr, false, 0},
        IdentifyCase{"ResetError", "ERROR\r\n", kName, kShort, kInfo, false, 0},
        IdentifyCase{"ResetSilent", nullptr, kName, kShort, kInfo, false, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DetectTest, FailedAttemptAfterOpeningClosesThePortBeforeTheNext) {
  fake::FakePort& com1 = fake::Port("COM1");
  // COM1 opens and takes the command, so the attempt fails with the port open and has something to
  // close.
  com1.Answer("atz1\r", "atz1\r\r\nERROR\r\n");
  ScriptIdentifiedDevice(fake::Port("COM2"));

  RunOnInitDialog(Dialog());
  // Stops right after the step that moved attempt to 1, so the checks below see the port before
  // the next one is opened.
  while (gRunState.attempt == 0 && DriveSteps(1) == 1) {
  }
  EXPECT_FALSE(com1.isOpen()) << "the failed attempt itself closes its port";
  EXPECT_FALSE(IsComPortOpen());
  while (gRunState.phase == PHASE_DETECT && DriveSteps(1) == 1) {
  }

  ASSERT_EQ(gRunState.phase, PHASE_TRANSFER);
  // COM1 is closed (DTR lowered) before COM2 is opened: at most one port open at a time.
  std::vector<std::string> order;
  // Calls are recorded in the order they happened, so leaving out the other kinds gives the
  // sequence of opens and closes across both ports.
  for (const auto& call : fake::Calls()) {
    if (call.kind == fake::CallKind::kOpen || call.kind == fake::CallKind::kClose) {
      order.push_back((call.kind == fake::CallKind::kOpen ? "open:" : "close:") + call.port);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open:COM1", "close:COM1", "open:COM2"}));
  EXPECT_EQ(gRunState.attempt, 1);
}

// A port that does not take a command whole is not the device: the attempt fails at once, with
// nothing more written to that port, and the next port is tried.
struct DetectWriteCase {
  // Pairs the number of a write with a fault: an error, a short write, or bytes accepted but not
  // flushed in time.
  const char* name;
  int write;  // 1 "atz1", 2 "ati4", 3 "ati3"
  fake::WriteFault fault;
};

void PrintTo(const DetectWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class DetectWriteTest : public DetectTest, public ::testing::WithParamInterface<DetectWriteCase> {};

TEST_P(DetectWriteTest, FailsTheAttempt) {
  fake::FakePort& com1 = fake::Port("COM1");
  ScriptIdentifiedDevice(com1);
  // COM1 would pass every step, even the ati2 fallback, so only the injected fault can send the
  // run on to COM2.
  com1.Answer("ati2\r", "ati2\r\r\nQ-VARD\r\n\r\nOK\r\n");
  com1.FailWrite(GetParam().write, GetParam().fault);
  ScriptIdentifiedDevice(fake::Port("COM2"));

  DriveDetection();

  ASSERT_EQ(gRunState.phase, PHASE_TRANSFER);
  EXPECT_EQ(gRunState.attempt, 1) << "found on COM2";
  // The failing write has to be the last one. With write 2 the count stays at 2; falling back to
  // ati2 after the failed ati4 would make it 3.
  EXPECT_EQ(com1.writeCount(), GetParam().write) << "written to COM1 after the failed write";
  EXPECT_FALSE(com1.isOpen());
  std::uint32_t failedAt = 0;
  std::uint32_t closedAt = 0;
  for (const auto& call : fake::Calls()) {
    if (call.port != "COM1") continue;
    // Later calls overwrite earlier ones, so this ends up as the time of the last write or flush.
    // Flushes are included because in the flush fault that is the call that fails.
    if (call.kind == fake::CallKind::kWrite || call.kind == fake::CallKind::kFlush)
      failedAt = call.atMs;
    if (call.kind == fake::CallKind::kClose) closedAt = call.atMs;
  }
  // The subtraction is unsigned: a close recorded before the last write would wrap to a huge
  // number and fail the check too.
  EXPECT_LT(closedAt - failedAt, 100u) << "no reply time-out is waited";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DetectWriteTest,
    ::testing::Values(DetectWriteCase{"ResetWriteError", 1, fake::WriteFault::kError},
                      DetectWriteCase{"ResetShortWrite", 1, fake::WriteFault::kShort},
                      DetectWriteCase{"IdentifyWriteError", 2, fake::WriteFault::kError},
                      DetectWriteCase{"IdentifyNotFlushed", 2, fake::WriteFault::kFlushTimeout},
                      DetectWriteCase{"InfoShortWrite", 3, fake::WriteFault::kShort}),
    [](const auto& test) { return std::string(test.param.name); });

struct StepRangeCase {
  RunPhase phase;
  std::int32_t step;
  std::int32_t code;
};

void PrintTo(const StepRangeCase& c, std::ostream* os) {
  *os << (c.phase == PHASE_DETECT ? "detect step " : "transfer step ") << c.step;
}

class StepRangeTest : public RunTest, public ::testing::WithParamInterface<StepRangeCase> {};

TEST_P(StepRangeTest, StepOutsideItsPhaseEndsTheRunWithItsCode) {
  RunOnInitDialog(Dialog());
  // Consumes the step that RunOnInitDialog posted, so that none is waiting when RunOnStep is
  // called directly.
  ASSERT_TRUE(fake_view::TakeStep());
  gRunState.phase = GetParam().phase;
  gRunState.step = GetParam().step;
  fake_view::Reset();

  // 1 means handled: the bad step is turned into a failure ending. It differs from a step that
  // arrives after an ending, which returns 0.
  EXPECT_EQ(RunOnStep(Dialog()), 1);

  EXPECT_TRUE(gRunState.failed);
  EXPECT_EQ(gRunState.failureCode, GetParam().code);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_FAILURE}));
  EXPECT_EQ(fake_view::PendingSteps(), 0);
  // The range is checked before anything is done, so no port is touched.
  EXPECT_TRUE(fake::Calls().empty());
}

// Detect steps run from 0 to 4 and transfer steps from 0 to 2, so 5, 3 and -1 are the nearest
// values outside.
INSTANTIATE_TEST_SUITE_P(Steps, StepRangeTest,
                         ::testing::Values(StepRangeCase{PHASE_DETECT, 5, FAIL_DETECT_STEP},
                                           StepRangeCase{PHASE_DETECT, -1, FAIL_DETECT_STEP},
                                           StepRangeCase{PHASE_TRANSFER, 3, FAIL_TRANSFER_STEP},
                                           StepRangeCase{PHASE_TRANSFER, -1, FAIL_TRANSFER_STEP},
                                           // No step machine owns this phase: the run ends
                                           // instead of waiting for a step nobody posts.
                                           StepRangeCase{static_cast<RunPhase>(7), 0,
                                                         FAIL_DETECT_STEP}));

}  // namespace
}  // namespace run_test
