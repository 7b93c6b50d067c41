/*
 * Checks the modem command code from single lines up to whole exchanges on a fake COM1 with a
 * simulated clock. The line classifiers and trimmers run on plain strings; the exchange tests set
 * up the device's reply, send a command and compare the result, the bytes written and, where
 * timing matters, the simulated time that passed. Most cases are tables that feed one
 * parameterized test each. The wrappers that load their command from the string table come last,
 * as they add a pause to the same exchanges.
 */
#include "modem/at_command.h"

#include <cstring>
#include <ostream>
#include <string>

#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "device_access.h"
#include "tests/unit/serial/serial_fixture.h"

namespace {

// --- Line classes ---

struct ClassCase {
  // A std::string, so that a case can hold a NUL: "\0OK" with length 3 ends at once when read as a
  // C string and counts as blank.
  std::string line;
  // In this and the next two fields 0 means the line is of that class and -1 that it is not, the
  // reverse of a truth value.
  int blank;
  int ok;
  int error;
};

class LineClassTest : public ::testing::TestWithParam<ClassCase> {};

// All three classifiers see every line, so a line of one class must also be turned down by the
// other two.
TEST_P(LineClassTest, Classifies) {
  const ClassCase& c = GetParam();
  const char* line = c.line.c_str();
  EXPECT_EQ(IsBlankLine(line), c.blank) << fake::Escape(c.line);
  EXPECT_EQ(IsOkLine(line), c.ok) << fake::Escape(c.line);
  EXPECT_EQ(IsErrorLine(line), c.error) << fake::Escape(c.line);
}

// A word counts only in capitals and only when CR, LF or the end of the string follows directly:
// "OK\rmore text" is OK, but "OK " and "OKAY" are not. The first byte decides on blank, so "\rOK"
// is blank although OK follows.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineClassTest,
    ::testing::Values(ClassCase{"", 0, -1, -1}, ClassCase{"\n", 0, -1, -1},
                      ClassCase{"\r", 0, -1, -1}, ClassCase{"\rOK", 0, -1, -1},
                      ClassCase{std::string("\0OK", 3), 0, -1, -1}, ClassCase{"OK", -1, 0, -1},
                      ClassCase{"OK\r", -1, 0, -1}, ClassCase{"OK\n", -1, 0, -1},
                      ClassCase{"OK\rmore text", -1, 0, -1}, ClassCase{"OK ", -1, -1, -1},
                      ClassCase{"OKAY", -1, -1, -1}, ClassCase{"ok", -1, -1, -1},
                      ClassCase{"O", -1, -1, -1}, ClassCase{" OK", -1, -1, -1},
                      ClassCase{"ERROR", -1, -1, 0}, ClassCase{"ERROR\r", -1, -1, 0},
                      ClassCase{"ERROR\nmore", -1, -1, 0}, ClassCase{"ERRORS", -1, -1, -1},
                      ClassCase{"ERROR ", -1, -1, -1}, ClassCase{"error", -1, -1, -1},
                      ClassCase{"ERRO", -1, -1, -1}, ClassCase{"atz1", -1, -1, -1}));

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesTrailingControlBytesOnly) {
  char buffer[128];
  std::strcpy(buffer, GetParam().text.c_str());
  // The buffer is cut in place and the new length returned, so both have to agree.
  EXPECT_EQ(TrimLineEnd(buffer), int(GetParam().trimmed.size()));
  EXPECT_EQ(std::string(buffer), GetParam().trimmed);
}

// Bytes below 0x20 go, from the end only: the space in "a \r", the inner CR of "a\rb\r\n" and 0x7f
// stay. The three UTF-8 bytes must stay too; where char is signed they are negative, and a plain
// comparison with 0x20 would remove them.
INSTANTIATE_TEST_SUITE_P(Texts, TrimTest,
                         ::testing::Values(TrimCase{"OK\r\n", "OK"}, TrimCase{"\r\n", ""},
                                           TrimCase{"", ""}, TrimCase{"abc", "abc"},
                                           TrimCase{"a \r", "a "}, TrimCase{"x\t\x01\x1f", "x"},
                                           TrimCase{"a\rb\r\n", "a\rb"},
                                           TrimCase{"\xE3\x81\x82\r", "\xE3\x81\x82"},
                                           TrimCase{"\x7f\r", "\x7f"}));

// Line ends already there are removed before the CR is added, so "atz1\n\n" does not end in
// several.
TEST(AppendCrTest, EndsWithExactlyOneCr) {
  for (const char* text : {"atz1", "atz1\r", "atz1\r\n", "atz1\n\n"}) {
    char buffer[16];
    std::strcpy(buffer, text);
    AppendCr(buffer);
    EXPECT_STREQ(buffer, "atz1\r") << fake::Escape(text);
  }
  char empty[4] = "";
  AppendCr(empty);
  EXPECT_STREQ(empty, "\r");
}

// --- Exchanges ---

class AtTest : public SerialTest {
 protected:
  // The clock is noted after the port is open, so that Elapsed covers the exchange alone.
  void SetUp() override {
    SerialTest::SetUp();
    port_ = &OpenCom1();
    start_ = fake::ClockNow();
  }
  std::uint32_t Elapsed() const { return fake::ClockNow() - start_; }

  fake::FakePort* port_ = nullptr;
  std::uint32_t start_ = 0;
};

struct SendCase {
  const char* label;
  std::string reply;  // sent right after the command
  int expected;
};

class SendCommandTest : public AtTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendCommandTest, EndsAtTheFinalResult) {
  // The reply comes only once exactly these bytes are written, CR included; a command sent
  // differently would meet silence and time out.
  port_->Answer("atz1\r", GetParam().reply);
  EXPECT_EQ(SendCommand("atz1", 3000), GetParam().expected);
  EXPECT_EQ(port_->written(), "atz1\r");
}

// A line counts once its LF has arrived: "OK" without one ends in a time-out. Lines that are
// neither OK nor ERROR are passed over, and so is "\rOK", which is blank by its first byte, so the
// ERROR after it decides.
INSTANTIATE_TEST_SUITE_P(
    Replies, SendCommandTest,
    ::testing::Values(SendCase{"EchoBlankOk", "atz1\r\r\n\r\nOK\r\n", AT_OK},
                      SendCase{"OkAlone", "OK\r\n", AT_OK}, SendCase{"OkWithoutCr", "OK\n", AT_OK},
                      SendCase{"Error", "atz1\r\r\nERROR\r\n", AT_ERROR},
                      SendCase{"LookAlikesAreSkipped", "OK \r\nOKAY\r\nok\r\nERRORS\r\nOK\r\n",
                               AT_OK},
                      SendCase{"OkThenCrAndText", "OK\rmore\r\n", AT_OK},
                      SendCase{"ErrorThenCrAndText", "ERROR\rmore\r\n", AT_ERROR},
                      SendCase{"LineStartingWithCrIsBlank", "\rOK\r\nERROR\r\n", AT_ERROR},
                      SendCase{"EchoOnly", "atz1\r\r\n", AT_TIMEOUT},
                      SendCase{"OkWithoutLf", "atz1\r\r\nOK", AT_TIMEOUT},
                      SendCase{"Silence", "", AT_TIMEOUT}),
    LabelOf());

// A command that did not go out whole ends the exchange at once: the device's answer, if any,
// is not read, and no time-out is waited.
struct CommandFaultCase {
  const char* label;
  fake::WriteFault fault;
  bool query;
};

// GoogleTest finds this by the argument's type and prints the label of a failing case instead of
// its raw bytes.
void PrintTo(const CommandFaultCase& c, std::ostream* os) {
  *os << c.label;
}

class CommandWriteFaultTest : public AtTest,
                              public ::testing::WithParamInterface<CommandFaultCase> {};

TEST_P(CommandWriteFaultTest, EndsTheExchangeUnread) {
  port_->Answer("ati4\r", "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n");
  // The command is the exchange's only write, so this is the one that fails, in one of three ways:
  // cut short, refused, or written but not flushed in time.
  port_->FailWrite(1, GetParam().fault);
  char info[128] = "";
  const int result =
      GetParam().query ? QueryCommand("ati4", info, 3000) : SendCommand("ati4", 3000);
  EXPECT_EQ(result, AT_WRITE_FAILED);
  EXPECT_TRUE(fake::CallsOf(fake::CallKind::kRead).empty()) << "a reply was read";
  // The caller's buffer stays as it was when the command fails to go out.
  EXPECT_STREQ(info, "");
  EXPECT_LE(Elapsed(), fake::kWriteTimeoutMs) << "only the write's own time-out passes";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CommandWriteFaultTest,
    ::testing::Values(CommandFaultCase{"SendShort", fake::WriteFault::kShort, false},
                      CommandFaultCase{"SendError", fake::WriteFault::kError, false},
                      CommandFaultCase{"SendNotFlushed", fake::WriteFault::kFlushTimeout, false},
                      CommandFaultCase{"QueryShort", fake::WriteFault::kShort, true},
                      CommandFaultCase{"QueryError", fake::WriteFault::kError, true},
                      CommandFaultCase{"QueryNotFlushed", fake::WriteFault::kFlushTimeout, true}),
    LabelOf());

TEST_F(AtTest, SilenceTimesOutAfterMs) {
  EXPECT_EQ(SendCommand("atz1", 3000), AT_TIMEOUT);
  EXPECT_EQ(Elapsed(), 3000u);
}

TEST_F(AtTest, EveryLineGetsTheFullTimeOut) {
  // The lines come 2500, 5000 and 7500 ms after the command. Each gap is below the 3000 ms limit
  // though the whole is far above it, so the wait has to start again at every line.
  port_->responder = [](fake::FakePort& port, const std::string&) {
    port.Send("atz1\r\r\n", 2500).Send("\r\n", 5000).Send("OK\r\n", 7500);
  };
  EXPECT_EQ(SendCommand("atz1", 3000), AT_OK);
  EXPECT_EQ(Elapsed(), 7500u);
}

TEST_F(AtTest, OtherLinesKeepTheExchangeGoing) {
  port_->responder = [](fake::FakePort& port, const std::string&) {
    for (std::uint32_t i = 1; i <= 40; ++i) port.Send("busy\r\n", i * 2900);
    port.Send("OK\r\n", 41 * 2900);
  };
  EXPECT_EQ(SendCommand("atz1", 3000), AT_OK);
  EXPECT_EQ(Elapsed(), 41u * 2900u);
}

TEST_F(AtTest, ACommandGoesOutWithOneCrAndNoLf) {
  port_->Answer("atz1\r", "OK\r\n");
  for (const char* text : {"atz1", "atz1\r", "atz1\r\n", "atz1\n"}) {
    EXPECT_EQ(SendCommand(text, 3000), AT_OK) << fake::Escape(text);
  }
  EXPECT_EQ(port_->written(), "atz1\ratz1\ratz1\ratz1\r");
  // Four writes for four commands: the text and its CR leave together, followed by one flush.
  EXPECT_EQ(port_->writes().size(), 4u);
  EXPECT_EQ(fake::CallsOf(fake::CallKind::kFlush).size(), 4u);
}

TEST_F(AtTest, AnOverlongCommandIsCutToFitItsBuffer) {
  const std::string text(300, 'a');
  // Of the 300 characters 126 go out; with the CR and the closing NUL that makes 128 bytes. The
  // cut leaves room for the CR, without which the device would not see the end of the command.
  port_->Answer(std::string(126, 'a') + "\r", "OK\r\n");
  EXPECT_EQ(SendCommand(text.c_str(), 3000), AT_OK);
  EXPECT_EQ(port_->written(), std::string(126, 'a') + "\r");
}

TEST_F(AtTest, BytesWaitingBeforeTheCommandArePartOfTheReply) {
  // Nothing discards input before a command. The waiting OK therefore answers the first command,
  // and the ERROR that belongs to it is read by the second.
  port_->Send("OK\r\n");
  port_->Answer("atz1\r", "ERROR\r\n");
  EXPECT_EQ(SendCommand("atz1", 3000), AT_OK);
  // The device's own answer stays in the ring for whatever reads next.
  EXPECT_EQ(SendCommand("atz1", 3000), AT_ERROR);
}

// Put into the buffer beforehand, to tell an information line that was never stored from one
// stored as empty.
constexpr const char* kUnchanged = "<unchanged>";

struct QueryCase {
  const char* label;
  std::string reply;
  int expected;
  std::string info;
};

class QueryCommandTest : public AtTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryCommandTest, FindsTheInformationLine) {
  const QueryCase& c = GetParam();
  port_->Answer("ati4\r", c.reply);
  // The longest line kept is 127 characters, which with its NUL fills this buffer exactly.
  char info[128];
  std::strcpy(info, kUnchanged);
  EXPECT_EQ(QueryCommand("ati4", info, 3000), c.expected);
  EXPECT_EQ(std::string(info), c.info);
  EXPECT_EQ(port_->written(), "ati4\r");
}

// The first line is taken as the echo without a look at it, the next line that is not blank as the
// information, and then OK or ERROR is awaited. Without an echo, "Q-VARD" is thus used up as one
// and the OK after it gives AT_NO_INFO; a lone ERROR is used up too and the query times out. Of
// 200 characters 127 are kept and the rest of the line is skipped. Of 120 characters and ten tabs
// just the 120 remain, as trailing control bytes are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Replies, QueryCommandTest,
    ::testing::Values(
        QueryCase{"EchoBlankInfoBlankOk", "ati4\r\r\n\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n", AT_OK,
                  "Q-VARD Q-57TM3"},
        QueryCase{"OtherLinesBeforeOk", "ati4\r\r\nQ-VARD\r\nmore\r\nOK\r\n", AT_OK, "Q-VARD"},
        QueryCase{"ErrorInPlaceOfInfo", "ati4\r\r\nERROR\r\n", AT_ERROR, kUnchanged},
        QueryCase{"OkInPlaceOfInfo", "ati4\r\r\nOK\r\n", AT_NO_INFO, kUnchanged},
        QueryCase{"ErrorAfterInfo", "ati4\r\r\nQ-VARD\r\nERROR\r\n", AT_ERROR, "Q-VARD"},
        QueryCase{"TimeOutAfterInfo", "ati4\r\r\nQ-VARD\r\n", AT_TIMEOUT, "Q-VARD"},
        QueryCase{"TimeOutBeforeInfo", "ati4\r\r\n\r\n", AT_TIMEOUT, kUnchanged},
        QueryCase{"Silence", "", AT_TIMEOUT, kUnchanged},
        QueryCase{"NoEchoBlankFirst", "\r\nQ-VARD\r\nOK\r\n", AT_OK, "Q-VARD"},
        QueryCase{"NoEchoInfoFirst", "Q-VARD\r\nOK\r\n", AT_NO_INFO, kUnchanged},
        QueryCase{"NoEchoErrorAlone", "ERROR\r\n", AT_TIMEOUT, kUnchanged},
        QueryCase{"EchoIsNotTested", "OK\r\nQ-VARD\r\nOK\r\n", AT_OK, "Q-VARD"},
        QueryCase{"InfoStopsAtCr", "ati4\r\r\nabc\rdef\r\nOK\r\n", AT_OK, "abc"},
        QueryCase{"InfoKeepsTrailingSpaces", "ati4\r\r\nQ-VARD  \r\nOK\r\n", AT_OK, "Q-VARD  "},
        QueryCase{"LongInfoIsCutAndItsRestSkipped",
                  "ati4\r\r\n" + std::string(200, 'i') + "\r\nOK\r\n", AT_OK,
                  std::string(127, 'i')},
        QueryCase{"LongInfoLosesTrailingControlBytes",
                  "ati4\r\r\n" + std::string(120, 'i') + "\t\t\t\t\t\t\t\t\t\t\r\nOK\r\n", AT_OK,
                  std::string(120, 'i')}),
    LabelOf());

TEST_F(AtTest, QuerySilenceTimesOutOnTheFirstLine) {
  char info[128] = "";
  EXPECT_EQ(QueryCommand("ati4", info, 3000), AT_TIMEOUT);
  // One wait and not two: when the echo line does not come, the query ends without waiting for the
  // information line.
  EXPECT_EQ(Elapsed(), 3000u);
}

// --- String-table wrappers ---

struct WrapperCase {
  const char* label;
  bool query;
  int id;
  // The bytes expected on the port, CR included; the text loaded from the string table has none.
  std::string command;
  std::string reply;
  int expected;
  std::uint32_t elapsed;  // the exchange and the 50 ms pause
};

class WrapperTest : public AtTest, public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(WrapperTest, LoadsRunsAndPauses) {
  const WrapperCase& c = GetParam();
  port_->Answer(c.command, c.reply);
  char info[128] = "";
  const int result = c.query ? QueryStringCommand(c.id, info, 3000) : SendStringCommand(c.id, 3000);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(port_->written(), c.command);
  // The pause follows every result, not only success: an ERROR that comes at once takes 50 ms, and
  // silence 3000 + 50 = 3050.
  EXPECT_EQ(Elapsed(), c.elapsed);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WrapperTest,
    ::testing::Values(
        WrapperCase{"Reset", false, STR_CMD_RESET, "atz1\r", "atz1\r\r\nOK\r\n", AT_OK, 50},
        WrapperCase{"ResetError", false, STR_CMD_RESET, "atz1\r", "ERROR\r\n", AT_ERROR, 50},
        WrapperCase{"ResetSilent", false, STR_CMD_RESET, "atz1\r", "", AT_TIMEOUT, 3050},
        WrapperCase{"Identify", true, STR_CMD_IDENTIFY, "ati4\r",
                    "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n", AT_OK, 50},
        WrapperCase{"IdentifyShort", true, STR_CMD_IDENTIFY_SHORT, "ati2\r", "ati2\r\r\nOK\r\n",
                    AT_NO_INFO, 50},
        WrapperCase{"Info", true, STR_CMD_INFO, "ati3\r", "ati3\r\r\n", AT_TIMEOUT, 3050}),
    LabelOf());

TEST_F(AtTest, QueryWrapperFillsInfoAndTheTextBuffer) {
  port_->Answer("ati4\r", "ati4\r\r\nQ-VARD Q-57TM3\r\nOK\r\n");
  char info[128] = "";
  EXPECT_EQ(QueryStringCommand(STR_CMD_IDENTIFY, info, 3000), AT_OK);
  EXPECT_STREQ(info, "Q-VARD Q-57TM3");
  // The wrapper loads the command into the shared text buffer and leaves it there without the CR,
  // which goes onto a copy. Text a caller had in that buffer is overwritten.
  EXPECT_STREQ(gTextBuffer, "ati4");
}

TEST_F(AtTest, DownloadModeCommandSendsTheBuildsAccessCode) {
  // Taken from the build's own definition, so the test holds for whichever code is built in.
  const std::string expected = std::string(Q57_DOWNLOAD_COMMAND) + "\r";
  port_->Answer(expected, "OK\r\n");
  EXPECT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  // Compared without printing: the access code never appears in test output.
  EXPECT_TRUE(port_->written() == expected);
  // The command is 15 characters long and the CR makes 16. A failure here prints sizes only.
  EXPECT_EQ(port_->written().size(), 16u);
}

}  // namespace
