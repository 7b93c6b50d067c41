/*
 * Checks how the simulator's argument list becomes an options structure, and which lists are
 * refused. Apart from the help test, each test hands ParseCommandLine a vector of arguments and a
 * default access code, then reads ok together with the filled options or the error text. Settings
 * of the played unit land in options.device, while the tty, the output paths, pacing and the rules
 * for ending sit beside it. No simulator is started and the tests share only a constant, so their
 * order does not matter.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

namespace {

using q57sim::ParseCommandLine;

// Ten letters and digits, the same shape as the code accepted further down. It differs from every
// code passed as an argument, so a test can tell which of the two ended up in the options or in a
// message.
const std::string kDefault = "Dd11Ee22Ff";

// An empty argument list must still give a complete, usable set of options. Other tests lean on
// these values: the 1500 ms completion delay decides which packet time-outs make sense, and
// kAfterDownload is why a close before download mode leaves the program running.
TEST(SimOptions, DefaultsServeANewPtyWithTheBuildsCode) {
  const auto parsed = ParseCommandLine({}, kDefault);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.options.device.accessCode, kDefault);
  EXPECT_TRUE(parsed.options.tty.empty());
  EXPECT_EQ(parsed.options.device.completionDelayMs, 1500);
  EXPECT_EQ(parsed.options.device.endPacket, q57sim::PacketKind::kDataEnd);
  EXPECT_EQ(parsed.options.device.completionPacket, q57sim::PacketKind::kDone);
  EXPECT_EQ(parsed.options.onClose, q57sim::CloseAction::kAfterDownload);
}

// One long list sets many fields at once, so an option that overwrote another's field would show
// up. It mixes the two spellings, a value as the next argument and a value after an equals sign,
// because both must reach the same field.
TEST(SimOptions, EachFaultOptionSetsItsField) {
  const auto parsed = ParseCommandLine({"--silent",
                                        "--no-echo",
                                        "--error-to",
                                        "ati4",
                                        "--error-to=dl",
                                        "--answer",
                                        "ati2=q-vard",
                                        "--no-info",
                                        "ati3",
                                        "--long-info",
                                        "ati4",
                                        "--reply-delay",
                                        "2900",
                                        "--packet-delay",
                                        "6900",
                                        "--byte-delay=5",
                                        "--noise",
                                        "12",
                                        "--packet-after",
                                        "7:unknown",
                                        "--error-after",
                                        "3",
                                        "--done-after=4",
                                        "--data-end-after",
                                        "5",
                                        "--hangup-after",
                                        "6",
                                        "--stall-after-line",
                                        "8",
                                        "--stall-seconds=35",
                                        "--no-data-end",
                                        "--no-done",
                                        "--pace",
                                        "--access-code",
                                        "Aa00Bb11Cc",
                                        "--bad-line",
                                        "ignore",
                                        "--completion-delay",
                                        "0",
                                        "--tty",
                                        "/dev/pts/9",
                                        "--report",
                                        "r.json",
                                        "--image-out",
                                        "i.bin",
                                        "--exit-after-completion",
                                        "--keep-serving"},
                                       kDefault);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const auto& o = parsed.options;
  const auto& d = o.device;
  EXPECT_TRUE(d.silent);
  EXPECT_FALSE(d.echo);
  // A repeated --error-to adds to the list in the order given instead of replacing the earlier
  // entry.
  EXPECT_EQ(d.errorTo, (std::vector<std::string>{"ati4", "dl"}));
  // The command before the equals sign selects the field: ati2 sets the short answer, while the
  // ati4 of --long-info further down sets the identity answer.
  EXPECT_EQ(d.shortAnswer, "q-vard");
  EXPECT_EQ(d.noInfo, std::vector<std::string>{"ati3"});
  // 160 bytes is more than the 127 the host keeps of an information line, so this answer forces a
  // cut there. The rfind from position 0 tests the prefix only: the usual identity, then dots as
  // filler.
  EXPECT_EQ(d.identAnswer.size(), 160u);
  EXPECT_EQ(d.identAnswer.rfind("Q-VARD Q-57TM3....", 0), 0u);
  EXPECT_EQ(d.replyDelayMs, 2900);
  EXPECT_EQ(d.byteDelayMs, 5);
  EXPECT_EQ(d.packetDelayMs, 6900);
  EXPECT_EQ(d.noiseBytes, 12);
  // The four shorthand options and --packet-after all fill one map from record number to packet
  // kind. The map orders by number, so 7:unknown comes last here although it was given first.
  const std::map<long, q57sim::PacketKind> after = {{3, q57sim::PacketKind::kError},
                                                    {4, q57sim::PacketKind::kDone},
                                                    {5, q57sim::PacketKind::kDataEnd},
                                                    {6, q57sim::PacketKind::kHangup},
                                                    {7, q57sim::PacketKind::kUnknown}};
  EXPECT_EQ(d.afterRecord, after);
  EXPECT_EQ(d.stallAfterLine, 8);
  // The option takes seconds and the field holds milliseconds: 35 becomes 35000.
  EXPECT_EQ(d.stallMs, 35000);
  // --no-data-end and --no-done are stored as the packet kind kNone, in the same fields that hold
  // kDataEnd and kDone by default.
  EXPECT_EQ(d.endPacket, q57sim::PacketKind::kNone);
  EXPECT_EQ(d.completionPacket, q57sim::PacketKind::kNone);
  EXPECT_EQ(d.accessCode, "Aa00Bb11Cc");
  EXPECT_EQ(d.badLine, q57sim::BadLinePolicy::kIgnore);
  EXPECT_EQ(d.completionDelayMs, 0);
  EXPECT_TRUE(o.pace);
  EXPECT_EQ(o.tty, "/dev/pts/9");
  EXPECT_EQ(o.report, "r.json");
  EXPECT_EQ(o.imageOut, "i.bin");
  // Ending after a completion and ending on a close are separate settings, so
  // --exit-after-completion and --keep-serving are accepted together and both take effect in the
  // options.
  EXPECT_TRUE(o.exitAfterCompletion);
  EXPECT_EQ(o.onClose, q57sim::CloseAction::kNever);
}

TEST(SimOptions, PowerTimesAreSecondsWithDecimals) {
  // Pairs of option text and expected milliseconds: 1.5 gives 1500 and 0.25 gives 250. 0.0004 s is
  // 0.4 ms, less than the field can hold, and comes out as 0 without being refused. 600 is
  // accepted here, while 600.5 is among the refused values of the next test.
  const struct {
    std::string text;
    q57sim::Millis ms;
  } cases[] = {{"0", 0}, {"2", 2000}, {"1.5", 1500}, {"0.25", 250}, {"0.0004", 0}, {"600", 600000}};
  for (const auto& c : cases) {
    // Each text goes through both options and both spellings in a single parse.
    const auto parsed = ParseCommandLine(
        {"--power-on-after", c.text, "--power-off-after-completion=" + c.text}, kDefault);
    ASSERT_TRUE(parsed.ok) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.options.device.powerOnAfterMs, c.ms) << c.text;
    EXPECT_EQ(parsed.options.device.powerOffAfterCompletionMs, c.ms) << c.text;
  }
  // Without the options the two fields differ in kind. A power-on time of 0 means no wait, but a
  // power-off time of 0 is a real setting, so its absence needs an empty optional. That is also
  // why the comparison with 0 above fails if the option was ignored.
  const auto none = ParseCommandLine({}, kDefault);
  EXPECT_EQ(none.options.device.powerOnAfterMs, 0);
  EXPECT_FALSE(none.options.device.powerOffAfterCompletionMs.has_value());
}

TEST(SimOptions, BadOptionsAreRefusedWithAMessageNamingTheOption) {
  // The cases cover unknown names, missing or empty values, trailing characters, numbers outside
  // the range, unknown keywords, and a value given to a switch that takes none. The option at
  // fault must be the first argument of each case, since the loop below takes the expected name
  // from there.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--reply-delay"},
      {"--reply-delay", "-1"},
      {"--reply-delay", "600001"},
      {"--byte-delay", "1x"},
      {"--packet-delay", ""},
      {"--noise", "5000"},
      {"--packet-after", "0:error"},
      {"--stall-after-line", "0"},
      {"--stall-seconds", "0"},
      {"--stall-seconds", "601"},
      {"--packet-after", "3"},
      {"--packet-after", "3:boom"},
      {"--end-packet", "later"},
      {"--completion-packet"},
      {"--error-after", "zero"},
      {"--answer", "ati5=x"},
      {"--answer", "ati4"},
      {"--answer", "ati4=a\tb"},
      {"--no-info", "atz1"},
      {"--long-info", "dl"},
      {"--bad-line", "drop"},
      {"--pace=yes"},
      {"--tty"},
      {"--access-code", "short"},
      {"--power-on-after", "-1"},
      {"--power-on-after", "600.5"},
      {"--power-on-after", "1e2"},
      {"--power-on-after", "1.2.3"},
      {"--power-on-after=inf"},
      {"--power-off-after-completion", "soon"},
      {"--power-off-after-completion"},
  };
  for (const auto& args : cases) {
    const auto parsed = ParseCommandLine(args, kDefault);
    EXPECT_FALSE(parsed.ok) << args[0];
    // Cuts --pace=yes down to --pace. Without an equals sign find returns npos, and substr then
    // keeps the whole argument.
    const std::string name = args[0].substr(0, args[0].find('='));
    EXPECT_NE(parsed.error.find(name), std::string::npos) << parsed.error;
  }
}

TEST(SimOptions, ErrorMessagesNeverRepeatAnAccessCode) {
  // The codes fail for their length, a hyphen and an exclamation mark. The stray argument is there
  // because a code typed without its option must not be echoed either.
  const std::vector<std::vector<std::string>> cases = {
      {"--access-code", "Secret12345"},  // 11 characters
      {"--access-code", "Secr-t1234"},
      {"--access-code=Secret123!"},
      {"Secret1234"},  // a stray argument
  };
  for (const auto& args : cases) {
    const auto parsed = ParseCommandLine(args, kDefault);
    EXPECT_FALSE(parsed.ok);
    // Secr is the longest start that all four arguments share, so this also catches a message that
    // quotes only the beginning of a code.
    EXPECT_EQ(parsed.error.find("Secr"), std::string::npos) << parsed.error;
    // The default stands for the build's own code, which must not appear in a message even though
    // the user never typed it.
    EXPECT_EQ(parsed.error.find(kDefault), std::string::npos) << parsed.error;
  }
}

TEST(SimOptions, HelpListsEveryOption) {
  const std::string help = q57sim::HelpText();
  // This list is kept by hand, so a new option is only checked once it is added here. The last two
  // entries are no options but the signals that switch the unit off and on.
  for (const char* option : {"--tty",
                             "--report",
                             "--image-out",
                             "--pace",
                             "--exit-after-completion",
                             "--exit-on-close",
                             "--keep-serving",
                             "--verbose",
                             "--help",
                             "--access-code",
                             "--completion-delay",
                             "--bad-line",
                             "--silent",
                             "--no-echo",
                             "--error-to",
                             "--answer",
                             "--no-info",
                             "--long-info",
                             "--reply-delay",
                             "--byte-delay",
                             "--noise",
                             "--packet-after",
                             "--end-packet",
                             "--completion-packet",
                             "--error-after",
                             "--done-after",
                             "--data-end-after",
                             "--hangup-after",
                             "--stall-after-line",
                             "--stall-seconds",
                             "--no-data-end",
                             "--no-done",
                             "--power-on-after",
                             "--power-off-after-completion",
                             "SIGUSR1",
                             "SIGUSR2"}) {
    // A plain substring search: it proves that the name occurs in the text, not that it is
    // described correctly.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
