// The three endings, the start of a run and the step dispatch after an ending.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "image/image_reader.h"
#include "protocol/device_contract.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

using fake_view::Kind;

enum class Ending { kSuccess, kFailure, kMessage };

// Calls the ending directly, with no step run first, so that the table can combine each ending
// with different open resources.
void Finish(Ending ending) {
  switch (ending) {
    case Ending::kSuccess:
      FinishWithSuccess(Dialog());
      break;
    case Ending::kFailure:
      FinishWithFailure(Dialog(), FAIL_DEVICE_ERROR);
      break;
    case Ending::kMessage:
      FinishWithMessage(nullptr, Dialog(), 201);
      break;
  }
}

struct EndingCase {
  const char* name;
  Ending ending;
  // Says whether the test opens the port before the ending runs, and so whether one close or none
  // is expected.
  bool portOpen;
  bool imageOpen;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class EndingTest : public RunTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    BuildStandardImage(&image_, 3);
    fake::Port("COM1");
  }
  TestImage image_;
};

TEST_P(EndingTest, ClosesOnlyWhatIsOpenThenTellsTheMainWindow) {
  const EndingCase& c = GetParam();
  // The run has to start before anything is opened: RunOnInitDialog clears the open flags without
  // closing, and an ending would then leave the port open.
  RunOnInitDialog(Dialog());
  ASSERT_TRUE(fake_view::TakeStep());
  if (c.portOpen) {
    ASSERT_EQ(OpenComPort(DEVICE_BAUD, 0), 0);
  }
  if (c.imageOpen) OpenImage(&image_.image);
  // Forgets the open made above, so that the calls checked below are those of the ending alone.
  fake::ClearCalls();
  fake_view::Reset();
  // Starts as true, so the message case also fails if the box is never shown and the hook never
  // runs.
  bool openAtMessage = true;
  fake_view::SetOnShowError([&] { openAtMessage = IsComPortOpen() || IsImageOpen(); });

  Finish(c.ending);

  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(IsImageOpen());
  EXPECT_FALSE(fake::Port("COM1").isOpen());
  // Exactly one close when the port was open, and none when it was not: an ending must not close
  // twice or touch a port it does not hold.
  EXPECT_EQ(fake::CallsOf(fake::CallKind::kClose).size(), c.portOpen ? 1u : 0u);
  if (!c.portOpen) {
    EXPECT_TRUE(fake::Calls().empty()) << fake::Trace();
  }

  std::vector<Kind> kinds;
  // Repaints are left out, so only the order of the visible actions is compared.
  for (const auto& e : fake_view::EventsWithoutUpdates()) kinds.push_back(e.kind);
  switch (c.ending) {
    case Ending::kSuccess:
      EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kEndDialog, Kind::kPostToMain}));
      EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_SUCCESS}));
      EXPECT_TRUE(gRunState.succeeded);
      EXPECT_EQ(gRunState.failureCode, 0);
      break;
    case Ending::kFailure:
      EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kEndDialog, Kind::kPostToMain}));
      EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_FAILURE}));
      EXPECT_TRUE(gRunState.failed);
      EXPECT_EQ(gRunState.failureCode, FAIL_DEVICE_ERROR);
      break;
    case Ending::kMessage:
      // The message box comes first, while the dialog that owns it still exists; the main window
      // is told last.
      EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kShowError, Kind::kEndDialog, Kind::kPostToMain}));
      EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_EXIT_FAILURE}));
      EXPECT_FALSE(openAtMessage) << "the port and image are released before the message box";
      EXPECT_TRUE(gRunState.failed);
      EXPECT_EQ(gRunState.failureCode, 0);
      break;
  }

  // A WMA_STEP that still arrives runs nothing and is not handled.
  fake_view::Reset();
  fake::ClearCalls();
  // Step 1 is valid in the detect phase, so the 0 returned below comes from the run having ended
  // and not from the range check.
  gRunState.step = 1;
  EXPECT_EQ(RunOnStep(Dialog()), 0);
  EXPECT_TRUE(fake_view::Events().empty());
  EXPECT_TRUE(fake::Calls().empty());
}

// Each ending runs with nothing open and with everything open. The failure and message endings
// also run with the port alone, as when a run stops before it has opened the image.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(EndingCase{"SuccessNothingOpen", Ending::kSuccess, false, false},
                      EndingCase{"SuccessAllOpen", Ending::kSuccess, true, true},
                      EndingCase{"FailureNothingOpen", Ending::kFailure, false, false},
                      EndingCase{"FailurePortOnly", Ending::kFailure, true, false},
                      EndingCase{"FailureAllOpen", Ending::kFailure, true, true},
                      EndingCase{"MessageNothingOpen", Ending::kMessage, false, false},
                      EndingCase{"MessagePortOnly", Ending::kMessage, true, false},
                      EndingCase{"MessageAllOpen", Ending::kMessage, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Checks the texts, which the table above leaves out: string 201 is the message for no device
// found.
TEST_F(RunTest, MessageEndingShowsTheStringWithTheFailureCaption) {
  FinishWithMessage(nullptr, Dialog(), 201);
  const auto events = fake_view::EventsWithoutUpdates();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, Kind::kShowError);
  EXPECT_EQ(events[0].text, "ダウンロード対象が検出できませんでした。");
  EXPECT_EQ(events[0].caption, "Q-VARD Q-57TM3ダウンロード失敗");
}

TEST_F(RunTest, StartOfRunResetsTheStateWithoutClosingAnything) {
  fake::Port("COM1");
  // The port is really opened, so that clearing the flag can be told apart from closing the line.
  ASSERT_EQ(OpenComPort(DEVICE_BAUD, 0), 0);
  // From here on, fields get values that a new run must not keep, so each one the start fails to
  // clear shows up below.
  gRunState.failed = true;
  gRunState.succeeded = true;
  gRunState.lastRecordTaken = true;
  gRunState.phase = PHASE_TRANSFER;
  gRunState.step = 2;
  gRunState.failureCode = 9;
  gRunState.shownPercent = 42;
  gRunState.attempt = 3;
  std::strcpy(gRunState.identAnswer, "stale");
  // Fills the array to its last byte with no terminator, so clearing just the first character
  // would not pass.
  std::memset(gRunState.infoAnswer, 'x', sizeof gRunState.infoAnswer);
  fake::ClearCalls();

  EXPECT_EQ(RunOnInitDialog(Dialog()), 1);

  // The flag says closed while the fake line is still open; the empty call list below shows that
  // no close was made.
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(IsImageOpen());
  EXPECT_TRUE(fake::Calls().empty()) << "the flags are cleared, nothing is closed";
  EXPECT_FALSE(gRunState.failed);
  EXPECT_FALSE(gRunState.succeeded);
  EXPECT_FALSE(gRunState.lastRecordTaken);
  EXPECT_EQ(gRunState.phase, PHASE_DETECT);
  EXPECT_EQ(gRunState.step, 0);
  EXPECT_EQ(gRunState.failureCode, 0);
  EXPECT_EQ(gRunState.shownPercent, 42) << "never reset by a run";
  // Checks every byte, since a string comparison would stop at the first 0 and miss what is left
  // of "stale".
  for (char c : gRunState.identAnswer) ASSERT_EQ(c, 0);
  for (char c : gRunState.infoAnswer) ASSERT_EQ(c, 0);
  EXPECT_EQ(fake_view::PendingSteps(), 1);
  std::vector<Kind> kinds;
  for (const auto& e : fake_view::Events()) kinds.push_back(e.kind);
  // Starting a run only posts the first step; the bar and the label are left to the steps.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kPostStep}));
  // The port the run forgot is the test's to close.
  MarkComPortClosed();
  fake::LineReset();
}

}  // namespace
}  // namespace run_test
