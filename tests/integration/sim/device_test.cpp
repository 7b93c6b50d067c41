// The device logic with a made-up clock: what it answers, what it takes, what it reports.
#include "sim/device.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device_harness.h"
#include "digest/evp_sha256.h"

namespace {

using simtest::DeviceHarness;
using simtest::kTestCode;
using simtest::SplitPackets;
using simtest::SrecLine;
using simtest::TestOptions;

using simtest::kEsc;

// The echo carries the command's own CR, so "atz1\r" is followed by the CR LF that opens the
// reply. An information text has a CR LF on both sides and then the final OK with its own pair.
// Commands match exactly: upper case, a missing digit, a trailing space or a download command
// without its code all give ERROR.
TEST(SimAtDialogue, EachCommandGetsItsEchoAndReply) {
  struct {
    std::string command;
    std::string reply;
  } cases[] = {
      {"atz1", "atz1\r\r\nOK\r\n"},
      {"ati4", "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n"},
      {"ati2", "ati2\r\r\nQ-VARD\r\n\r\nOK\r\n"},
      {"ati3", "ati3\r\r\nQ57TM3 FW 1.00 SN 57000123\r\n\r\nOK\r\n"},
      {"ATZ1", "ATZ1\r\r\nERROR\r\n"},
      {"ati", "ati\r\r\nERROR\r\n"},
      {"atz1 ", "atz1 \r\r\nERROR\r\n"},
      {"at#dl", "at#dl\r\r\nERROR\r\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a new device, so no mode or half-read command carries over from the one
    // before.
    DeviceHarness h;
    EXPECT_EQ(h.Exchange(c.command + "\r"), c.reply) << c.command;
    EXPECT_FALSE(h.device.InDownloadMode()) << c.command;
  }
}

// The wrong codes have nine, ten and eleven characters, and one is all in lower case, so a
// comparison that looked only at the start or ignored case would let one through. The echo returns
// the code as typed; only the report masks it.
TEST(SimAtDialogue, DownloadCommandNeedsTheExactCode) {
  const std::string wrongCodes[] = {"Zz09Yy18XX", "Zz09Yy18X", "Zz09Yy18Xx0", "zz09yy18xx"};
  for (const auto& code : wrongCodes) {
    DeviceHarness h;
    EXPECT_EQ(h.Exchange("at#dl" + code + "\r"), "at#dl" + code + "\r\r\nERROR\r\n");
    EXPECT_FALSE(h.device.InDownloadMode());
  }
  DeviceHarness h;
  EXPECT_EQ(h.Exchange("at#dl" + kTestCode + "\r"), "at#dl" + kTestCode + "\r\r\nOK\r\n");
  EXPECT_TRUE(h.device.InDownloadMode());
}

// Whatever bytes a host sends, the report stays ASCII JSON and reads back as the same byte values
// (each as the code point of that value).
TEST(SimReport, ReceivedBytesReadBackAsCodePointsOfTheSameValue) {
  DeviceHarness h;
  h.Exchange(std::string("at\xE9\x7F\x01\"\\", 7) + "\r");
  const std::string text = h.device.ReportJson();
  // The loop variable is unsigned because 0xE9 in a signed char is negative and would pass as
  // below 0x80.
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << text;
  const auto r = nlohmann::json::parse(text);
  ASSERT_EQ(r["commands"].size(), 1u) << text;
  // Byte 0xE9 stands in the report as U+00E9, which the parser hands back as two bytes of UTF-8;
  // the expected literal is written the same way.
  EXPECT_EQ(r["commands"][0]["text"].get<std::string>(), "at\u00E9\x7F\x01\"\\");
  EXPECT_EQ(r["commands"][0]["reply"].get<std::string>(), "ERROR");
}

TEST(SimAtDialogue, CommandsEndAtCrAndOnlyTheLfAfterItIsIgnored) {
  DeviceHarness h;
  // Split across reads, LF after CR, an empty line: two commands, two replies.
  h.Send("at");
  h.Send("z1\r\n");
  // This CR ends an empty line, which gets neither an echo nor a reply and is not recorded.
  h.Send("\r");
  h.Send("ati2\r");
  EXPECT_EQ(h.Run(), "atz1\r\r\nOK\r\nati2\r\r\nQ-VARD\r\n\r\nOK\r\n");
  // An LF that does not follow a CR belongs to the command.
  EXPECT_EQ(h.Exchange("atz1\n\r"), "atz1\n\r\r\nERROR\r\n");
  // The three are "atz1", "ati2" and "atz1\n"; the indexes below rely on that order, which is the
  // order of arrival.
  ASSERT_EQ(h.device.Commands().size(), 3u);
  EXPECT_EQ(h.device.Commands()[0].reply, "OK");
  EXPECT_EQ(h.device.Commands()[2].reply, "ERROR");
}

TEST(SimAtDialogue, OverlongCommandIsAnsweredErrorAndTheDeviceRecovers) {
  DeviceHarness h;
  const std::string out = h.Exchange(std::string(1000, 'a') + "\r");
  // Only the ERROR is looked for, which leaves open how much of a command this long is echoed. The
  // command after it must get its exact answer, so nothing of the long one may stay in the buffer.
  EXPECT_NE(out.find("\r\nERROR\r\n"), std::string::npos);
  EXPECT_EQ(h.Exchange("atz1\r"), "atz1\r\r\nOK\r\n");
}

// Masking goes by the prefix and not by the outcome: a refused code is hidden like the right one,
// and so is a code after an upper case prefix, since a mistyped command can still hold the real
// code.
TEST(SimReport, DownloadCommandIsMaskedAndTheCodeNeverAppears) {
  auto options = TestOptions();
  options.noInfo = {"ati3"};
  DeviceHarness h(options);
  const std::string wrongCode = "0123456789";
  h.Exchange("at#dl" + wrongCode + "\r");
  h.Exchange("AT#DL" + kTestCode + "\r");
  h.Exchange("at#dl" + kTestCode + "\r");
  ASSERT_EQ(h.device.Commands().size(), 3u);
  EXPECT_EQ(h.device.Commands()[0].text, "at#dl**********");
  EXPECT_EQ(h.device.Commands()[1].text, "AT#DL**********");
  EXPECT_EQ(h.device.Commands()[2].text, "at#dl**********");
  EXPECT_EQ(h.device.Commands()[2].reply, "OK");
  const std::string report = h.device.ReportJson();
  EXPECT_EQ(report.find(kTestCode), std::string::npos);
  EXPECT_EQ(report.find(wrongCode), std::string::npos);
  // Text without the download prefix passes through unchanged.
  EXPECT_EQ(q57sim::Device::MaskCommand("atz1"), "atz1");
}

// A whole small download: the lines, ESC 0x72 at once, ESC 0x94 after the delay, the ack.
class SimDownload : public ::testing::Test {
 protected:
  // Every test of this fixture starts with h in download mode. Those that need other options build
  // a second harness and leave h alone.
  void SetUp() override { h.EnterDownload(); }

  // A header, four bytes at 0x100 to 0x103, two at 0x106 and 0x107, and a termination record that
  // gives 0x100 as the start address. The gap at 0x104 and 0x105 is there for the flat image. The
  // data bytes 0x1B and 0x11 travel as hex digits, so they need no escaping.
  std::vector<std::string> Lines() const {
    return {SrecLine(0, 0, {'H', 'D', 'R'}), SrecLine(3, 0x100, {1, 2, 3, 4}),
            SrecLine(3, 0x106, {0x1B, 0x11}), SrecLine(7, 0x100, {})};
  }

  DeviceHarness h;
};

TEST_F(SimDownload, GoodLinesGiveDataEndThenDoneAfterTheDelayThenTakeTheAck) {
  const auto lines = Lines();
  std::string all;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // Three lines at 10 ms each are the 30 ms that the report later gives from the first line to
    // the data end.
    EXPECT_EQ(h.Exchange(lines[i], 10), "") << "the device speaks only when it has a packet";
    all += lines[i];
  }
  EXPECT_EQ(h.Exchange(lines.back()), kEsc + "\x72");
  all += lines.back();
  // Exchange without a time does not move the clock, so 1499 and 1 make up exactly the 1500 ms of
  // the completion delay.
  EXPECT_EQ(h.Run(1499), "");
  EXPECT_EQ(h.Run(1), kEsc + "\x94");
  // Sending ESC 0x94 completes nothing yet; the count goes up, and the download mode ends, when
  // the host's ESC 0x91 arrives.
  EXPECT_EQ(h.device.Completions(), 0);
  h.Exchange(kEsc + "\x91");
  EXPECT_EQ(h.device.Completions(), 1);
  EXPECT_FALSE(h.device.InDownloadMode());

  const auto r = nlohmann::json::parse(h.device.ReportJson());
  EXPECT_EQ(r["lines_received"].get<long long>(), 4);
  EXPECT_EQ(r["good_lines"].get<long long>(), 4);
  EXPECT_EQ(r["bad_line_count"].get<long long>(), 0);
  // The 2 is the acknowledgment, ESC and 0x91. The bytes of the download command came before the
  // mode began and are not counted.
  EXPECT_EQ(r["bytes_received"].get<long long>(), static_cast<long long>(all.size()) + 2);
  EXPECT_EQ(r["records_sha256"].get<std::string>(), digest::Sha256Hex(all));
  EXPECT_EQ(r["header"].get<std::string>(), "HDR");
  EXPECT_EQ(r["start_address"].get<long long>(), 0x100);
  EXPECT_EQ(r["image"]["lowest"].get<long long>(), 0x100);
  // The image spans 0x100 to 0x107, eight addresses, but only six bytes were written. The flat
  // form fills the two between with 0xFF before it is hashed.
  EXPECT_EQ(r["image"]["highest"].get<long long>(), 0x107);
  EXPECT_EQ(r["image"]["bytes"].get<long long>(), 6);
  EXPECT_EQ(r["image"]["flat_sha256"].get<std::string>(),
            digest::Sha256Hex(std::string("\x01\x02\x03\x04\xFF\xFF\x1B\x11", 8)));
  EXPECT_TRUE(r["ack_received"].get<bool>());
  EXPECT_EQ(r["timings_ms"]["completion"].get<long long>(), 1500);
  EXPECT_EQ(r["timings_ms"]["first_line_to_data_end"].get<long long>(), 30);
  ASSERT_EQ(r["commands"].size(), 1u);
  EXPECT_EQ(r["commands"][0]["text"].get<std::string>(), "at#dl**********");
}

TEST_F(SimDownload, BadLineIsRecordedAndReportedWithLineNumberAndReason) {
  h.Exchange(SrecLine(0, 0, {}));
  // The bytes 05, 00, 00, AA and BB add up to 0x16A; the low byte is 6A and its complement 95, so
  // 96 is wrong by one.
  const std::string out = h.Exchange("S1050000AABB96\r\n");  // checksum off by one
  const auto packets = SplitPackets(out);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].code, PKT_ERROR);
  const std::vector<std::uint8_t> payload = {q57sim::SREC_CHECKSUM, 4, 0, 0, 0, 2};
  EXPECT_EQ(packets[0].items, payload);
  // The device goes on: the next good line is taken, the end still gives ESC 0x72.
  EXPECT_EQ(h.Exchange(SrecLine(1, 0, {7})), "");
  EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), kEsc + "\x72");
  ASSERT_EQ(h.device.BadLines().size(), 1u);
  EXPECT_EQ(h.device.BadLines()[0].number, 2);
  EXPECT_EQ(h.device.BadLines()[0].reason, "checksum mismatch");
  // The header, the data line and the termination record. The bad line uses up a line number but
  // is not among the good ones.
  EXPECT_EQ(h.device.GoodLines(), 3);
}

TEST_F(SimDownload, ErrorPayloadBytesThatLookLikeEscOrFlowControlGoEscaped) {
  // Line 0x1B11 = 6929: both bytes of its number need escape pairs on the wire.
  for (int i = 1; i < 0x1B11; ++i) h.Send(SrecLine(1, static_cast<std::uint32_t>(i), {1}));
  h.Run();
  const std::string out = h.Exchange("S1\r\n");
  // On the wire 0x1B goes out as ESC 0x1B and 0x11 as ESC 0xA0. SplitPackets undoes the pairs, so
  // the payload below shows the plain bytes again.
  EXPECT_NE(out.find(kEsc + "\x1B" + kEsc + "\xA0"), std::string::npos);
  const auto packets = SplitPackets(out);
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<std::uint8_t> payload = {q57sim::SREC_COUNT, 4, 0, 0, 0x1B, 0x11};
  EXPECT_EQ(packets[0].items, payload);
}

TEST_F(SimDownload, IgnorePolicyRecordsBadLinesSilently) {
  auto options = TestOptions();
  options.badLine = q57sim::BadLinePolicy::kIgnore;
  DeviceHarness quiet(options);
  quiet.EnterDownload();
  // The checksum 95 is right here, so the missing CR is the only thing wrong with the line.
  EXPECT_EQ(quiet.Exchange("S1050000AABB95\n"), "");
  EXPECT_EQ(quiet.Exchange(SrecLine(7, 0, {})), kEsc + "\x72");
  ASSERT_EQ(quiet.device.BadLines().size(), 1u);
  EXPECT_EQ(quiet.device.BadLines()[0].reason, "line does not end in CR LF");
}

TEST_F(SimDownload, LinesAfterTheTerminationRecordAndWrongRecordCountsAreBad) {
  h.Exchange(SrecLine(1, 0, {1}));
  h.Exchange(SrecLine(1, 1, {2}));
  h.Exchange(SrecLine(5, 3, {}));  // three data records claimed, two sent
  h.Exchange(SrecLine(5, 2, {}));
  h.Exchange(SrecLine(9, 0, {}));
  h.Exchange(SrecLine(1, 2, {3}));
  ASSERT_EQ(h.device.BadLines().size(), 2u);
  EXPECT_EQ(h.device.BadLines()[0].number, 3);
  EXPECT_EQ(h.device.BadLines()[1].number, 6);
  EXPECT_EQ(h.device.BadLines()[1].reason, "line after the termination record");
  // The late line is well formed, yet its byte must not reach the image.
  EXPECT_FALSE(h.device.Image().At(2).has_value());
}

TEST_F(SimDownload, AckBeforeDoneAndOtherHostPacketsAreRecordedNotTaken) {
  h.Exchange(SrecLine(1, 0, {1}));
  // Neither packet is taken: the acknowledgment has no ESC 0x94 before it, and 0x42 is not one the
  // device expects. An early acknowledgment is not kept either, so the ESC 0x94 sent 1500 ms after
  // the end finds none and the download stays incomplete.
  h.Exchange(kEsc + "\x91" + kEsc + "\x42");
  h.Exchange(SrecLine(9, 0, {}));
  h.Run(1500);
  EXPECT_EQ(h.device.Completions(), 0);
  const auto r = nlohmann::json::parse(h.device.ReportJson());
  ASSERT_EQ(r["unexpected_host_packets"].size(), 2u);
  EXPECT_EQ(r["unexpected_host_packets"][0].get<std::string>(),
            "ESC 0x91 before ESC 0x94 after line 1");
  // Host packets between lines do not disturb the line reader: both records still count as good.
  EXPECT_EQ(h.device.GoodLines(), 2);
}

TEST_F(SimDownload, HostCloseLeavesDownloadModeAndDropsUnsentBytes) {
  auto options = TestOptions();
  options.replyDelayMs = 100;
  options.packetDelayMs = 100;
  DeviceHarness slow(options);
  slow.EnterDownload();
  // This gives the reply to the download command time to go out, so that what is pending below
  // belongs to the termination line.
  slow.Run(200);
  slow.Send(SrecLine(9, 0, {}));
  EXPECT_TRUE(slow.device.OutputPending());
  slow.device.HostClosed(slow.now);
  EXPECT_FALSE(slow.device.OutputPending());
  EXPECT_FALSE(slow.device.InDownloadMode());
  // Closing drops the queued ESC 0x72, and no completion follows it later. The 100 ms in the next
  // Exchange are the reply delay, which still applies in the new session.
  EXPECT_EQ(slow.Run(5000), "");
  EXPECT_EQ(slow.Exchange("atz1\r", 100), "atz1\r\r\nOK\r\n");
}

// As a flashed unit does: after its download it answers the dialogue in every later session.
TEST_F(SimDownload, EveryLaterSessionAfterACompletedDownloadGetsTheDialogue) {
  for (const auto& line : Lines()) h.Send(line);
  // The lines were sent without moving the clock, so one run over the completion delay brings both
  // packets.
  EXPECT_EQ(h.Run(1500), kEsc + "\x72" + kEsc + "\x94");
  h.Exchange(kEsc + "\x91");
  ASSERT_EQ(h.device.Completions(), 1);
  for (int session = 0; session < 3; ++session) {
    // The host closes before each round, so the dialogue is tested in a new session each time,
    // after the one that flashed the unit.
    h.device.HostClosed(h.now);
    EXPECT_EQ(h.Exchange("atz1\r"), "atz1\r\r\nOK\r\n");
    EXPECT_EQ(h.Exchange("ati4\r"), "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n");
    EXPECT_EQ(h.Exchange("ati3\r"), "ati3\r\r\nQ57TM3 FW 1.00 SN 57000123\r\n\r\nOK\r\n");
  }
  const auto r = nlohmann::json::parse(h.device.ReportJson());
  EXPECT_TRUE(r["ack_received"].get<bool>()) << "the report still shows the download";
  EXPECT_EQ(r["host_closes"].get<long long>(), 3);
  // The download command and three queries in each of three sessions: 1 + 3 * 3 = 10. The list
  // grows across sessions and is not cleared by a close.
  EXPECT_EQ(r["commands"].size(), 10u);
}

// Fault options, each by the bytes it puts on the line.
TEST(SimFaults, AnswersOfTheQueriesCanBeChanged) {
  struct {
    const char* name;
    // A plain function pointer is enough, since lambdas without captures convert to one. Each
    // changes a fresh copy of the test options, so faults do not add up from case to case.
    void (*set)(q57sim::Options&);
    std::string command;
    std::string reply;
  } cases[] = {
      {"silent", [](q57sim::Options& o) { o.silent = true; }, "ati4", ""},
      {"no echo", [](q57sim::Options& o) { o.echo = false; }, "ati4",
       "\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n"},
      {"error to atz1", [](q57sim::Options& o) { o.errorTo = {"atz1"}; }, "atz1",
       "atz1\r\r\nERROR\r\n"},
      {"error to ati3", [](q57sim::Options& o) { o.errorTo = {"ati3"}; }, "ati3",
       "ati3\r\r\nERROR\r\n"},
      {"error to dl", [](q57sim::Options& o) { o.errorTo = {"dl"}; }, "at#dl" + kTestCode,
       "at#dl" + kTestCode + "\r\r\nERROR\r\n"},
      {"letter case", [](q57sim::Options& o) { o.identAnswer = "Q-VARD q-57tm3"; }, "ati4",
       "ati4\r\r\nQ-VARD q-57tm3\r\n\r\nOK\r\n"},
      {"no info", [](q57sim::Options& o) { o.noInfo = {"ati2"}; }, "ati2", "ati2\r\r\nOK\r\n"},
      {"other text", [](q57sim::Options& o) { o.infoAnswer = "x"; }, "ati3",
       "ati3\r\r\nx\r\n\r\nOK\r\n"},
  };
  for (const auto& c : cases) {
    auto options = TestOptions();
    c.set(options);
    DeviceHarness h(options);
    EXPECT_EQ(h.Exchange(c.command + "\r"), c.reply) << c.name;
    // This matters most for the "dl" case: the code is right, but a download command answered with
    // ERROR must not switch the mode.
    EXPECT_FALSE(h.device.InDownloadMode()) << c.name;
  }
}

// The reply delay runs from the command to the first byte, and the byte delay separates the bytes
// after it. The eleven bytes of the reply are due from 2900 to 3000 ms, which is ten gaps of 10
// ms.
TEST(SimFaults, ReplyAndByteDelaysSetWhenEachByteIsDue) {
  auto options = TestOptions();
  options.replyDelayMs = 2900;
  options.byteDelayMs = 10;
  DeviceHarness h(options);
  h.Send("atz1\r");
  EXPECT_EQ(h.Run(2899), "");
  EXPECT_EQ(h.Run(1), "a");
  EXPECT_EQ(h.Run(100), "tz1\r\r\nOK\r\n");  // 11 bytes, 10 ms apart
  ASSERT_EQ(h.dueTimes.size(), 11u);
  EXPECT_EQ(h.dueTimes.back() - h.dueTimes.front(), 100);
  // A second reply queued while the first is going out keeps its place and its spacing.
  h.Send("atz1\r");
  h.Send("atz1\r");
  // Both replies fall due at 2900, but the second waits for the first. Together they are 22 bytes
  // with 21 gaps, so the last is due at 2900 + 210.
  EXPECT_EQ(h.Run(2900 + 21 * 10), std::string("atz1\r\r\nOK\r\n") + "atz1\r\r\nOK\r\n");
}

TEST(SimFaults, PacketDelayHoldsBackPacketsButNotReplies) {
  auto options = TestOptions();
  options.packetDelayMs = 6500;
  DeviceHarness h(options);
  // The reply comes without any time passing, although packets wait 6500 ms: the two delays are
  // separate.
  EXPECT_EQ(h.Exchange("at#dl" + kTestCode + "\r"), "at#dl" + kTestCode + "\r\r\nOK\r\n");
  h.Send(SrecLine(9, 0, {}));
  EXPECT_EQ(h.Run(6499), "");
  EXPECT_EQ(h.Run(1), kEsc + "\x72");
  // The completion delay counts from when ESC 0x72 went out; the packet delay comes on top.
  EXPECT_EQ(h.Run(1500 + 6499), "");
  EXPECT_EQ(h.Run(1), kEsc + "\x94");
}

TEST(SimFaults, NothingIsTakenAfterTheHangup) {
  auto options = TestOptions();
  options.afterRecord[1] = q57sim::PacketKind::kHangup;
  DeviceHarness h(options);
  h.EnterDownload();
  h.Send(SrecLine(1, 0, {1}) + SrecLine(1, 1, {1}) + SrecLine(9, 0, {}));
  EXPECT_EQ(h.Run(60000), "");
  EXPECT_TRUE(h.hangup);
  EXPECT_EQ(h.device.LinesReceived(), 1);
}

TEST(SimFaults, StallHoldsTheBytesAfterItsLineUntilItEnds) {
  auto options = TestOptions();
  options.stallAfterLine = 1;
  options.stallMs = 5000;
  DeviceHarness h(options);
  h.EnterDownload();
  EXPECT_TRUE(h.device.TakesInput(h.now));
  h.Send(SrecLine(1, 0, {1}) + SrecLine(1, 1, {2}));
  // The two lines came in one Send, so the device has to split the input at the stall and keep the
  // remainder itself.
  EXPECT_EQ(h.device.LinesReceived(), 1) << "the line after the stall's is held";
  EXPECT_FALSE(h.device.TakesInput(h.now));
  // The end of the stall is a wake time; a loop that sleeps until NextWake needs it to get the
  // held line processed.
  EXPECT_EQ(h.device.NextWake(), h.now + 5000);
  EXPECT_EQ(h.Run(4999), "");
  EXPECT_EQ(h.device.LinesReceived(), 1);
  EXPECT_FALSE(h.device.TakesInput(h.now));
  h.Run(1);
  EXPECT_TRUE(h.device.TakesInput(h.now));
  // The held line is worked through when the stall ends, with no new input to set it off.
  EXPECT_EQ(h.device.LinesReceived(), 2);
  EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), kEsc + "\x72");
  EXPECT_EQ(h.device.GoodLines(), 3);
}

TEST(SimFaults, HostCloseEndsAStallAndDropsWhatItHeld) {
  auto options = TestOptions();
  options.stallAfterLine = 1;
  DeviceHarness h(options);
  h.EnterDownload();
  h.Send(SrecLine(1, 0, {1}) + SrecLine(1, 1, {2}));
  // Without the close the second line would still be held. The long run afterwards shows that it
  // was dropped and not merely put off.
  h.device.HostClosed(h.now);
  EXPECT_TRUE(h.device.TakesInput(h.now));
  h.Run(60000);
  EXPECT_EQ(h.device.LinesReceived(), 1);
}

TEST(SimFaults, EarlyDoneStillTakesTheAckAfterTheRestOfTheLines) {
  auto options = TestOptions();
  options.afterRecord[1] = q57sim::PacketKind::kDone;
  DeviceHarness h(options);
  h.EnterDownload();
  // ESC 0x94 goes out before any ESC 0x72. From then on an acknowledgment is valid, even when the
  // remaining lines and the data end come in between.
  EXPECT_EQ(h.Exchange(SrecLine(1, 0, {1})), kEsc + "\x94");
  EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), kEsc + "\x72");
  h.Exchange(kEsc + "\x91");
  EXPECT_EQ(h.device.Completions(), 1);
  // The data end had started the usual completion delay; the acknowledgment must cancel it, or a
  // second ESC 0x94 would follow.
  EXPECT_EQ(h.Run(60000), "") << "no completion packet after the acknowledgment";
}

TEST(SimFaults, NoiseBeforeEveryPacketNeverHoldsEsc) {
  auto options = TestOptions();
  options.noiseBytes = 100;
  DeviceHarness h(options);
  h.EnterDownload();
  std::string outside;
  // SplitPackets puts the bytes that belong to no packet into outside, so the noise can be checked
  // apart from the packet.
  const auto packets = SplitPackets(h.Exchange(SrecLine(9, 0, {})), &outside);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].code, PKT_DATA_END);
  EXPECT_EQ(outside.size(), 100u);
  EXPECT_EQ(outside.find('\x1B'), std::string::npos);
  // A host that took a code byte without its ESC for a packet would be misled by this noise.
  EXPECT_NE(outside.find('\x94'), std::string::npos) << "noise holds bare code bytes";
}

TEST(SimFaults, PacketAfterARecordHasTheShapeOfItsKind) {
  struct {
    q57sim::PacketKind kind;
    int code;
    std::size_t items;
  } cases[] = {
      {q57sim::PacketKind::kDataEnd, PKT_DATA_END, 0}, {q57sim::PacketKind::kDone, PKT_DONE, 0},
      {q57sim::PacketKind::kError, PKT_ERROR, 6},      {q57sim::PacketKind::kOther, 0x41, 1},
      {q57sim::PacketKind::kUnknown, 0x5A, 0},         {q57sim::PacketKind::kCut, -1, 0},
  };
  for (const auto& c : cases) {
    auto options = TestOptions();
    options.afterRecord[2] = c.kind;
    DeviceHarness h(options);
    h.EnterDownload();
    // The number in afterRecord counts lines from 1, so nothing may come after the first.
    EXPECT_EQ(h.Exchange(SrecLine(1, 0, {1})), "") << PacketKindName(c.kind);
    const auto packets = SplitPackets(h.Exchange(SrecLine(1, 1, {2})));
    ASSERT_EQ(packets.size(), 1u) << PacketKindName(c.kind);
    EXPECT_EQ(packets[0].code, c.code) << PacketKindName(c.kind);
    // SplitPackets gives a packet that breaks off the code -1, and its items are left unchecked.
    if (c.code >= 0) {
      EXPECT_EQ(packets[0].items.size(), c.items) << PacketKindName(c.kind);
    }
  }
  EXPECT_EQ(ShapeOfPacket(0x5A), SHAPE_UNKNOWN) << "the unknown kind must stay unknown to the host";
}

TEST(SimFaults, EarlyDataEndStartsTheCompletionAndIsNotRepeatedAtTheEnd) {
  auto options = TestOptions();
  options.afterRecord[1] = q57sim::PacketKind::kDataEnd;
  options.completionDelayMs = 100;
  DeviceHarness h(options);
  h.EnterDownload();
  EXPECT_EQ(h.Exchange(SrecLine(1, 0, {1})), kEsc + "\x72");
  EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), "");
  EXPECT_EQ(h.Run(100), kEsc + "\x94");
  h.Exchange(kEsc + "\x91");
  EXPECT_EQ(h.device.Completions(), 1);
}

TEST(SimFaults, EndAndCompletionPacketsCanBeReplacedOrLeftOut) {
  struct {
    const char* name;
    q57sim::PacketKind end;
    q57sim::PacketKind completion;
    std::string atEnd;
    std::string atCompletion;
  } cases[] = {
      {"no data end", q57sim::PacketKind::kNone, q57sim::PacketKind::kDone, "", ""},
      {"no done", q57sim::PacketKind::kDataEnd, q57sim::PacketKind::kNone, kEsc + "\x72", ""},
      {"second data end", q57sim::PacketKind::kDataEnd, q57sim::PacketKind::kDataEnd, kEsc + "\x72",
       kEsc + "\x72"},
      {"unknown at end", q57sim::PacketKind::kUnknown, q57sim::PacketKind::kDone, kEsc + "\x5A",
       ""},
      {"error in completion", q57sim::PacketKind::kDataEnd, q57sim::PacketKind::kError,
       kEsc + "\x72", kEsc + "\xC1\x10\x04" + std::string("\0\0\0\1", 4)},
  };
  for (const auto& c : cases) {
    auto options = TestOptions();
    options.endPacket = c.end;
    options.completionPacket = c.completion;
    DeviceHarness h(options);
    h.EnterDownload();
    EXPECT_EQ(h.Exchange(SrecLine(7, 0, {})), c.atEnd) << c.name;
    EXPECT_EQ(h.Run(60000), c.atCompletion) << c.name;
  }
}

TEST(SimFaults, CutPacketLeavesTheDeviceMute) {
  auto options = TestOptions();
  options.afterRecord[1] = q57sim::PacketKind::kCut;
  DeviceHarness h(options);
  h.EnterDownload();
  // The length has to be given, because the text begins with a zero byte and would otherwise be
  // read as empty. The packet stops in the middle, and from there on the device sends nothing, not
  // even ESC 0x72 for the end.
  EXPECT_EQ(h.Exchange(SrecLine(1, 0, {1})), kEsc + "\xC1\x10\x05" + std::string("\0\1", 2));
  EXPECT_EQ(h.Exchange(SrecLine(9, 0, {})), "");
  EXPECT_EQ(h.Run(60000), "");
}

TEST(SimFaults, HangupAfterARecordComesAfterTheBytesBeforeIt) {
  auto options = TestOptions();
  options.afterRecord[2] = q57sim::PacketKind::kHangup;
  options.afterRecord[1] = q57sim::PacketKind::kError;
  DeviceHarness h(options);
  h.EnterDownload();
  h.Send(SrecLine(1, 0, {1}));
  EXPECT_FALSE(h.hangup);
  h.Send(SrecLine(1, 1, {1}));
  const auto packets = SplitPackets(h.Run());
  EXPECT_TRUE(h.hangup);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].code, PKT_ERROR);
}

}  // namespace
