// The q57sim program on a pseudo-terminal against the project's serial, modem and protocol code.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "device_harness.h"
#include "host_harness.h"

namespace {

using simtest::SimHost;
using simtest::SrecLine;

// Another 10-character code: the build's with its last character changed.
std::string OtherCode() {
  std::string code = simtest::BuildAccessCode();
  // A last character of 0 becomes 1 and anything else becomes 0, so the result always differs from
  // the build's code and keeps its length. The simulator therefore accepts it as an option and
  // refuses only the host's command.
  code.back() = code.back() == '0' ? '1' : '0';
  return code;
}

// One command sent to a freshly started simulator, with the outcome the host's modem code must
// report.
struct AtCase {
  const char* name;
  std::vector<std::string> args;
  int id;      // string number of the command
  bool query;  // QueryStringCommand or SendStringCommand
  // Time-out handed to the command call. The slow cases are chosen to fall just inside or outside
  // it.
  std::uint32_t ms;
  int result;
  std::optional<std::string> info;  // the information line expected; nullopt: left empty
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const AtCase& c, std::ostream* os) {
  *os << c.name;
}

// SimHost already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SimAtExchange : public SimHost, public ::testing::WithParamInterface<AtCase> {};

TEST_P(SimAtExchange, GivesTheResultTheHostExpects) {
  const AtCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.args));
  // Starts empty because SendStringCommand never receives it and a failed query is expected to
  // leave it so. A case with nullopt thus compares empty with empty.
  char info[128] = "";
  const int result = c.query ? QueryStringCommand(c.id, info, c.ms) : SendStringCommand(c.id, c.ms);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(info), c.info.value_or(""));

  CloseComPort();
  // The report is read after the program has ended, so it is the final one and not a state in
  // between.
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  const auto& commands = (*report)["commands"];
  // The count holds for the silent and refused cases too: the simulator records a command whether
  // or not it answers it.
  ASSERT_EQ(commands.size(), 1u);
  char text[TEXT_CAPACITY];
  // Loads the text by the same string number the host sent from, so the expected value follows the
  // build's string table and the code need not be written here.
  LoadText(c.id, text, TEXT_CAPACITY);
  // Compared without printing: a masking fault would otherwise show the code.
  EXPECT_TRUE(commands[0]["text"].get<std::string>() == q57sim::Device::MaskCommand(text))
      << "the report's command differs from the masked command text";
}

// The buffer of 128 bytes leaves 127 for text. The usual line is 26 characters long, so 101 dots
// fill the rest of what the host keeps from the simulator's 160 bytes.
const std::string kLongInfo = "Q57TM3 FW 1.00 SN 57000123" + std::string(127 - 26, '.');
// The host keeps the first 127 bytes: no longer the product name.
const std::string kLongIdent = "Q-VARD Q-57TM3" + std::string(127 - 14, '.');

// A reply delay of 2500 ms fits the 3000 ms time-out and 3300 ms does not. With 100 ms a byte, the
// 29 bytes of echo, identity line and OK come to 2.9 s, close under the limit, so a longer answer
// could break that case. In wrong_code it is the simulator that gets the other code, while the
// host sends its own. Names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, SimAtExchange,
    ::testing::Values(
        AtCase{"reset", {}, STR_CMD_RESET, false, 3000, AT_OK, std::nullopt},
        AtCase{"identify", {}, STR_CMD_IDENTIFY, true, 3000, AT_OK, "Q-VARD Q-57TM3"},
        AtCase{"identify_short", {}, STR_CMD_IDENTIFY_SHORT, true, 3000, AT_OK, "Q-VARD"},
        AtCase{"info", {}, STR_CMD_INFO, true, 3000, AT_OK, "Q57TM3 FW 1.00 SN 57000123"},
        AtCase{"download_mode", {}, STR_CMD_DOWNLOAD_MODE, false, 5000, AT_OK, std::nullopt},
        AtCase{"silent", {"--silent"}, STR_CMD_RESET, false, 3000, AT_TIMEOUT, std::nullopt},
        AtCase{"no_echo_reset", {"--no-echo"}, STR_CMD_RESET, false, 3000, AT_OK, std::nullopt},
        AtCase{
            "no_echo_query", {"--no-echo"}, STR_CMD_IDENTIFY, true, 3000, AT_OK, "Q-VARD Q-57TM3"},
        AtCase{"error_to_reset",
               {"--error-to", "atz1"},
               STR_CMD_RESET,
               false,
               3000,
               AT_ERROR,
               std::nullopt},
        AtCase{"error_to_identify",
               {"--error-to", "ati4"},
               STR_CMD_IDENTIFY,
               true,
               3000,
               AT_ERROR,
               std::nullopt},
        AtCase{"letter_case",
               {"--answer", "ati4=Q-VARD q-57tm3"},
               STR_CMD_IDENTIFY,
               true,
               3000,
               AT_OK,
               "Q-VARD q-57tm3"},
        AtCase{"other_text",
               {"--answer", "ati2=QVARD"},
               STR_CMD_IDENTIFY_SHORT,
               true,
               3000,
               AT_OK,
               "QVARD"},
        AtCase{
            "no_info", {"--no-info", "ati3"}, STR_CMD_INFO, true, 3000, AT_NO_INFO, std::nullopt},
        AtCase{"long_info", {"--long-info", "ati3"}, STR_CMD_INFO, true, 3000, AT_OK, kLongInfo},
        AtCase{"long_identity",
               {"--long-info", "ati4"},
               STR_CMD_IDENTIFY,
               true,
               3000,
               AT_OK,
               kLongIdent},
        AtCase{"error_to_download",
               {"--error-to", "dl"},
               STR_CMD_DOWNLOAD_MODE,
               false,
               5000,
               AT_ERROR,
               std::nullopt},
        AtCase{"wrong_code",
               {"--access-code", OtherCode()},
               STR_CMD_DOWNLOAD_MODE,
               false,
               5000,
               AT_ERROR,
               std::nullopt},
        AtCase{"slow_reply_in_time",
               {"--reply-delay", "2500"},
               STR_CMD_RESET,
               false,
               3000,
               AT_OK,
               std::nullopt},
        AtCase{"slow_bytes_in_time",
               {"--byte-delay", "100"},
               STR_CMD_IDENTIFY,
               true,
               3000,
               AT_OK,
               "Q-VARD Q-57TM3"},
        AtCase{"slow_reply_too_late",
               {"--reply-delay", "3300"},
               STR_CMD_RESET,
               false,
               3000,
               AT_TIMEOUT,
               std::nullopt}),
    [](const ::testing::TestParamInfo<AtCase>& param) { return std::string(param.param.name); });

// Download mode with a handful of lines, the packets read as the run reads them.
struct PacketCase {
  const char* name;
  std::vector<std::string> args;
  std::uint32_t ms;        // per-byte time-out of each packet read
  // Also sets how many reads are made: packets after the last one listed are not looked at.
  std::vector<int> codes;  // results of the packet reads, in order
};

void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.name;
}

class SimPackets : public SimHost, public ::testing::WithParamInterface<PacketCase> {
 protected:
  // Six lines: a header, four data records of four bytes at addresses 0, 4, 8 and 12, and the end
  // record. Options that act after record 3 therefore strike in the middle of the data, with lines
  // still to come.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines = {SrecLine(0, 0, {'H', 'D', 'R'})};
    for (std::uint32_t i = 0; i < 4; ++i) lines.push_back(SrecLine(3, i * 4, {1, 2, 3, 4}));
    lines.push_back(SrecLine(7, 0, {}));
    return lines;
  }
};

TEST_P(SimPackets, ArriveAsTheHostReadsThem) {
  const PacketCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.args));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  std::vector<int> codes;
  // All lines go out before the first read. They are few enough for that, and packets sent
  // meanwhile wait in the port until they are read.
  for (const auto& line : Lines()) SendText(line);
  for (std::size_t i = 0; i < c.codes.size(); ++i) codes.push_back(ReadDevicePacket(c.ms));
  EXPECT_EQ(codes, c.codes);
  // Only a final done packet is acknowledged. The report must then show the acknowledgment, and
  // must show none in the other cases.
  const bool done = !codes.empty() && codes.back() == PKT_DONE;
  if (done) {
    WriteByte(ESC);
    WriteByte(PKT_DONE_ACK);
    FlushComPort();
    // As the run does: a pause before the close, whose purge would drop bytes still queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Looks for the option as an argument of its own, so a case must give the number separately; the
  // spelling with an equals sign would not be found.
  const bool hungUp = std::find(c.args.begin(), c.args.end(), "--hangup-after") != c.args.end();
  EXPECT_EQ(CloseAndWait(), 0) << "the simulator ends when the host closes after a download";
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["ack_received"].get<bool>(), done);
  // A hang-up after record 3 leaves three lines counted, the header among them. In the other cases
  // all six arrive, even when an error or done packet was sent midway.
  EXPECT_EQ((*report)["lines_received"].get<long long>(), hungUp ? 3 : 6);
  // The error packets here are ordered by options, so no line may be counted as bad.
  EXPECT_EQ((*report)["bad_line_count"].get<long long>(), 0);
}

// The time-outs matter where a packet must be absent. In no_done, 2500 ms outlasts the default
// completion delay of 1500 ms, so a late result means that no packet came, not that it was still
// due. In no_data_end, 1000 ms ends before that delay. An early data-end packet is followed
// directly by done, not by a second data-end, and an error packet does not stop the download. The
// code 0x41 is handed through as it is, while the unknown kind gives PACKET_UNRECOGNISED.
INSTANTIATE_TEST_SUITE_P(
    Download, SimPackets,
    ::testing::Values(
        PacketCase{"normal", {}, 7000, {PKT_DATA_END, PKT_DONE}},
        PacketCase{"noise", {"--noise", "64"}, 7000, {PKT_DATA_END, PKT_DONE}},
        PacketCase{"error_after_record", {"--error-after", "3"}, 7000, {PKT_ERROR, PKT_DATA_END}},
        PacketCase{"done_early", {"--done-after", "3"}, 7000, {PKT_DONE}},
        PacketCase{"data_end_early", {"--data-end-after", "3"}, 7000, {PKT_DATA_END, PKT_DONE}},
        PacketCase{"unknown_code", {"--packet-after", "3:unknown"}, 7000, {PACKET_UNRECOGNISED}},
        PacketCase{"other_code", {"--packet-after", "3:other"}, 7000, {0x41, PKT_DATA_END}},
        PacketCase{"cut_short", {"--packet-after", "3:cut"}, 1000, {PACKET_LATE}},
        PacketCase{"no_data_end", {"--no-data-end"}, 1000, {PACKET_LATE}},
        PacketCase{"no_done", {"--no-done"}, 2500, {PKT_DATA_END, PACKET_LATE}},
        PacketCase{"error_in_completion",
                   {"--completion-packet", "error"},
                   7000,
                   {PKT_DATA_END, PKT_ERROR}},
        PacketCase{"second_data_end",
                   {"--completion-packet", "data-end"},
                   7000,
                   {PKT_DATA_END, PKT_DATA_END}},
        PacketCase{"hangup", {"--hangup-after", "3"}, 1000, {PACKET_LATE}},
        PacketCase{
            "slow_packet_in_time", {"--packet-delay", "6000", "--no-done"}, 7000, {PKT_DATA_END}}),
    [](const ::testing::TestParamInfo<PacketCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(SimHost, BadLineIsAnsweredWithAnErrorPacketNamingLineAndReason) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  SendText(SrecLine(0, 0, {}));
  // The bytes 05, 00, 00, AA and BB add up to 16A hex. The complement of the low byte 6A is 95, so
  // 96 fails the check while the rest of the line stays well formed.
  SendText("S1050000AABB96\r\n");  // checksum off by one
  ASSERT_EQ(ReadDevicePacket(7000), PKT_ERROR);
  // The reason code, the number of bytes that follow, and the line number 2 in four bytes with the
  // high byte first.
  const std::uint8_t payload[] = {q57sim::SREC_CHECKSUM, 4, 0, 0, 0, 2};
  // ReadDevicePacket leaves the payload in this global. The count is asserted first so that the
  // comparison covers exactly the bytes received.
  ASSERT_EQ(gDevicePacket.count, sizeof payload);
  EXPECT_EQ(std::memcmp(gDevicePacket.bytes, payload, sizeof payload), 0);
  EXPECT_EQ(CloseAndWait(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ((*report)["bad_lines"].size(), 1u);
  EXPECT_EQ((*report)["bad_lines"][0]["line"].get<long long>(), 2);
  EXPECT_EQ((*report)["bad_lines"][0]["reason"].get<std::string>(), "checksum mismatch");
}

// Relies on the default close action: as long as download mode was not entered, a close leaves the
// simulator serving the same pty.
TEST_F(SimHost, PortCanBeTriedClosedAndOpenedAgainBeforeADownload) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  CloseComPort();
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  char info[128] = "";
  ASSERT_EQ(QueryStringCommand(STR_CMD_IDENTIFY, info, 3000), AT_OK);
  EXPECT_STREQ(info, "Q-VARD Q-57TM3");
  CloseComPort();
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  ASSERT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  CloseComPort();
  // Closes before download mode are port tries: the next try is answered.
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  CloseComPort();
  EXPECT_TRUE(sim->Running());
  EXPECT_EQ(sim->Stop(), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  // Reset, identify, reset and reset again: one process served all four opens, and its list of
  // commands carries on across the closes.
  EXPECT_EQ((*report)["commands"].size(), 4u);
}

TEST_F(SimHost, ExitAfterCompletionEndsTheProgramOnTheAcknowledgment) {
  ASSERT_NO_FATAL_FAILURE(Start({"--exit-after-completion", "--completion-delay", "0"}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  // An end record alone is a complete download with no data, which is enough to bring on both
  // packets.
  SendText(SrecLine(9, 0, {}));
  ASSERT_EQ(ReadDevicePacket(7000), PKT_DATA_END);
  ASSERT_EQ(ReadDevicePacket(7000), PKT_DONE);
  WriteByte(ESC);
  WriteByte(PKT_DONE_ACK);
  FlushComPort();
  // The wait comes before any close, so the exit can only stem from the acknowledgment. TearDown
  // closes the port afterwards.
  EXPECT_EQ(sim->WaitExit(std::chrono::seconds(5)), 0) << "the port is still open";
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["completions"].get<long long>(), 1);
}

}  // namespace
