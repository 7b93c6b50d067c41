/*
 * Turns a list of command-line arguments into a ParseResult and holds the help text that describes
 * them. ParseCommandLine walks the list once, left to right; small lambdas fetch an option's
 * value, inline or from the next argument, and the helpers above it check numbers, seconds and
 * text before they are stored. When two options set the same field, the later one wins. The first
 * bad argument ends the walk with an error message, so a caller has to look at ok before it uses
 * the options.
 */
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace q57sim {
namespace {

// This is 600 seconds, and the options given in seconds divide it by 1000. The error messages and
// the help text spell the limits out as digits, so a change here must be made there too.
constexpr long kMaxDelayMs = 600000;
constexpr long kMaxNoise = 4096;
constexpr std::size_t kLongInfoBytes = 160;

// Both bounds are inclusive. from_chars skips no spaces, takes no plus sign and stops at the first
// character it cannot use, so ptr must reach the end: "12x" stops at the x and is rejected. A
// number too large for long is reported through ec.
std::optional<long> ParseNumber(const std::string& text, long low, long high) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Seconds as digits with an optional decimal part ("2", "0.25"), to whole milliseconds.
std::optional<Millis> ParseSeconds(const std::string& text, long maxSeconds) {
  // from_chars alone would also take a minus sign, "inf" and "nan", so the characters are checked
  // first. A second dot passes this check but stops the conversion early: "1.2.3" leaves ptr at
  // ".3" and is rejected.
  const bool digitsAndDot =
      !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (!digitsAndDot || ec != std::errc() || ptr != end || value > static_cast<double>(maxSeconds)) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: "0.25" gives 250, "0.0004" gives 0.
  return static_cast<Millis>(std::llround(value * 1000.0));
}

bool PrintableText(const std::string& text) {
  // The unsigned type lets bytes from 0x80 up, as in UTF-8 text, pass; as negative signed chars
  // they would count as control characters. An empty text passes too.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string HelpText() {
  // The raw string ends at the first closing parenthesis directly followed by a double quote, so
  // the text must not contain that pair. Limits, defaults and the 160 bytes of --long-info are
  // written out by hand and have to follow the code.
  return R"(Usage: q57sim [OPTION]...
Plays the QVARD Q-57TM3 on a serial line. Without --tty it opens a pseudo-terminal and prints
"PTY <slave path>" as its first line; the host opens that path.

Line and program:
  --tty PATH               serve this tty instead of a new pseudo-terminal
  --report FILE            write the JSON report here on every completion and on exit
  --image-out FILE         write the memory image (lowest to highest address, gaps 0xFF) on exit
  --pace                   take bytes no faster than 115200 bit/s 8N1 (11520 bytes/s)
  --exit-after-completion  exit once the host has acknowledged completion (ESC 0x91)
  --exit-on-close          exit at the first close of the port by the host
  --keep-serving           never exit on a close (only on SIGTERM/SIGINT); serve any number of
                           opens and closes
                           (default: exit on a close once download mode was entered)
  --verbose                log commands (download command masked) and packets to stderr
  --help                   this text

Device:
  --access-code CODE       the device's own access code (default: the build's)
  --completion-delay MS    from ESC 0x72 to the completion packet (default 1500)
  --bad-line report|ignore
                           after a bad line send ESC 0xC1 (default) or nothing

Faults:
  --silent                 send nothing at all
  --no-echo                do not echo commands
  --error-to CMD           answer CMD "ERROR" (atz1, ati4, ati2, ati3, dl = download command);
                           may be repeated
  --answer CMD=TEXT        information line TEXT for CMD (ati4, ati2 or ati3)
  --no-info CMD            answer query CMD "OK" with no information line
  --long-info CMD          information line of 160 bytes for CMD (the answer, then dots)
  --reply-delay MS         wait MS before every AT reply (echo included)
  --packet-delay MS        wait MS before every packet
  --byte-delay MS          wait MS between two bytes sent
  --noise N                send N noise bytes (never ESC) before every packet
  --packet-after N:KIND    send KIND after download line N (1-based); may be repeated
  --end-packet KIND        sent after the termination record (default data-end)
  --completion-packet KIND
                           sent after the completion delay (default done)
  --error-after N          = --packet-after N:error
  --done-after N           = --packet-after N:done
  --data-end-after N       = --packet-after N:data-end
  --hangup-after N         = --packet-after N:hangup
  --stall-after-line N     after download line N take no bytes for a while: the host's writes
                           back up in the pseudo-terminal
  --stall-seconds S        how long that stall lasts (default 40, 1 to 600)
  --no-data-end            = --end-packet none
  --no-done                = --completion-packet none
KIND: none, data-end (ESC 0x72), done (ESC 0x94), error (ESC 0xC1 with payload),
      other (ESC 0x41 and one item), unknown (ESC 0x5A), cut (ESC 0xC1 cut short, then mute),
      hangup (close the line and exit)

Power (a unit off, or still booting, takes what the host writes and answers nothing):
  --power-on-after S       the unit is off until S seconds (decimals allowed, up to 600) after
                           the start
  --power-off-after-completion S
                           the unit switches off S seconds after each acknowledged completion
                           (ESC 0x91)
  SIGUSR1 switches the unit off (it loses what it was doing, as on a power loss), SIGUSR2 on;
  either drops a timed switching still to come. The report lists every switching under "power".
)";
}

ParseResult ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultCode) {
  ParseResult result;
  // A reference into result, so what the branches set is part of what is returned. After a failure
  // the options hold whatever was parsed up to that point.
  ProgramOptions& o = result.options;
  o.device.accessCode = defaultCode;
  // Returns a copy of result, so a branch can leave the whole function with "return fail(...)".
  auto fail = [&](const std::string& message) {
    result.ok = false;
    result.error = message;
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only the first = splits, and only in an argument that starts with --. So "--answer=ati4=X=1"
    // becomes the name "--answer" and the value "ati4=X=1", while "a=b" stays whole and is
    // rejected further down.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A flag takes no value. With one attached, as in "--pace=1", the flag's branch is skipped, no
    // other name matches, and the chain ends at the unknown option error.
    auto flag = [&]() {
      if (inlineValue) return false;
      return true;
    };
    // Moves i forward when it takes the next argument, so a branch must call it at most once; a
    // second call would swallow another argument. The next argument is taken as it is, even when
    // it starts with --.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // A missing value and one out of range both give nullopt, so the caller's single message has
    // to cover both cases.
    auto number = [&](long low, long high) -> std::optional<long> {
      auto text = value();
      if (!text) return std::nullopt;
      return ParseNumber(*text, low, high);
    };
    // Does the work for the four shorthands such as --error-after N. A line number holds one kind:
    // a second option for the same line, --packet-after included, replaces the first.
    auto packetAfter = [&](PacketKind kind) -> bool {
      auto n = number(1, 100000000);
      if (!n) return false;
      o.device.afterRecord[*n] = kind;
      return true;
    };

    // Parsing goes on after this, so a bad argument later in the list still makes the result an
    // error. "-h" has to be matched ahead of the test that rejects whatever does not start with
    // --.
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--tty") {
      auto v = value();
      // The empty check catches "--tty=", whose value is present but empty. Stored, it would look
      // the same as the option not being given.
      if (!v || v->empty()) return fail("--tty: needs a path");
      o.tty = *v;
    } else if (name == "--report") {
      auto v = value();
      if (!v || v->empty()) return fail("--report: needs a file name");
      o.report = *v;
    } else if (name == "--image-out") {
      auto v = value();
      if (!v || v->empty()) return fail("--image-out: needs a file name");
      o.imageOut = *v;
    } else if (name == "--pace" && flag()) {
      o.pace = true;
    } else if (name == "--exit-after-completion" && flag()) {
      o.exitAfterCompletion = true;
    } else if (name == "--exit-on-close" && flag()) {
      // Shares onClose with --keep-serving, so the last of the two on the command line decides.
      o.onClose = CloseAction::kFirst;
    } else if (name == "--keep-serving" && flag()) {
      o.onClose = CloseAction::kNever;
    } else if (name == "--verbose" && flag()) {
      o.verbose = true;
    } else if (name == "--access-code") {
      auto v = value();
      // The value is a key: the message never repeats it.
      if (!v || v->size() != 10) return fail("--access-code: needs 10 letters or digits");
      // Explicit ranges keep the test to ASCII whatever the locale. Together with the size check,
      // which counts bytes, they leave exactly ten ASCII characters.
      for (char c : *v) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return fail("--access-code: needs 10 letters or digits");
      }
      o.device.accessCode = *v;
      // Tells a code given by the user from the default, even when the two are equal.
      o.accessCodeGiven = true;
    } else if (name == "--completion-delay") {
      auto n = number(0, kMaxDelayMs);
      if (!n) return fail("--completion-delay: needs milliseconds, 0 to 600000");
      o.device.completionDelayMs = *n;
    } else if (name == "--bad-line") {
      auto v = value();
      if (v && *v == "report") {
        o.device.badLine = BadLinePolicy::kReport;
      } else if (v && *v == "ignore") {
        o.device.badLine = BadLinePolicy::kIgnore;
      } else {
        return fail("--bad-line: needs report or ignore");
      }
    } else if (name == "--silent" && flag()) {
      o.device.silent = true;
    } else if (name == "--no-echo" && flag()) {
      o.device.echo = false;
    } else if (name == "--error-to") {
      auto v = value();
      if (!v || v->empty()) return fail("--error-to: needs a command (atz1, ati4, ati2, ati3, dl)");
      o.device.errorTo.push_back(*v);
    } else if (name == "--answer") {
      auto v = value();
      // A missing value is mapped to npos as well, so the one test below covers it and v can be
      // dereferenced afterwards. The first = splits: "ati4=A=B" gives the command "ati4" and the
      // text "A=B".
      const auto eq = v ? v->find('=') : std::string::npos;
      if (eq == std::string::npos) return fail("--answer: needs CMD=TEXT");
      const std::string command = v->substr(0, eq);
      // Points at the answer inside o.device, so the assignment below changes the options
      // directly. It must wait until the text has passed PrintableText.
      std::string* answer = InfoAnswerOf(o.device, command);
      if (answer == nullptr) return fail("--answer: CMD must be ati4, ati2 or ati3");
      const std::string text = v->substr(eq + 1);
      if (!PrintableText(text)) return fail("--answer: TEXT must not hold control characters");
      *answer = text;
    } else if (name == "--no-info") {
      auto v = value();
      if (!v || InfoAnswerOf(o.device, *v) == nullptr) {
        return fail("--no-info: needs ati4, ati2 or ati3");
      }
      o.device.noInfo.push_back(*v);
    } else if (name == "--long-info") {
      auto v = value();
      if (!v || InfoAnswerOf(o.device, *v) == nullptr) {
        return fail("--long-info: needs ati4, ati2 or ati3");
      }
      std::string* answer = InfoAnswerOf(o.device, *v);
      // Pads the answer as it stands at this moment: 20 bytes get 140 dots, and max keeps one
      // longer than 160 from being cut. An --answer for the same command must therefore come
      // first; a later one replaces the padded text.
      answer->resize(std::max(kLongInfoBytes, answer->size()), '.');
    } else if (name == "--reply-delay") {
      auto n = number(0, kMaxDelayMs);
      if (!n) return fail("--reply-delay: needs milliseconds, 0 to 600000");
      o.device.replyDelayMs = *n;
    } else if (name == "--packet-delay") {
      auto n = number(0, kMaxDelayMs);
      if (!n) return fail("--packet-delay: needs milliseconds, 0 to 600000");
      o.device.packetDelayMs = *n;
    } else if (name == "--byte-delay") {
      auto n = number(0, kMaxDelayMs);
      if (!n) return fail("--byte-delay: needs milliseconds, 0 to 600000");
      o.device.byteDelayMs = *n;
    } else if (name == "--noise") {
      auto n = number(0, kMaxNoise);
      if (!n) return fail("--noise: needs a byte count, 0 to 4096");
      // The cast loses nothing, as number() has already limited the value to kMaxNoise.
      o.device.noiseBytes = static_cast<int>(*n);
    } else if (name == "--packet-after") {
      auto v = value();
      const auto colon = v ? v->find(':') : std::string::npos;
      if (colon == std::string::npos) return fail("--packet-after: needs N:KIND");
      auto n = ParseNumber(v->substr(0, colon), 1, 100000000);
      auto kind = ParsePacketKind(v->substr(colon + 1));
      if (!n) return fail("--packet-after: N must be a line number from 1");
      if (!kind) return fail("--packet-after: unknown KIND '" + v->substr(colon + 1) + "'");
      o.device.afterRecord[*n] = *kind;
    } else if (name == "--end-packet" || name == "--completion-packet") {
      auto v = value();
      auto kind = v ? ParsePacketKind(*v) : std::nullopt;
      // One branch serves both options: name picks the message prefix here and the field to assign
      // below.
      if (!kind) return fail(name + ": needs a KIND (see --help)");
      (name == "--end-packet" ? o.device.endPacket : o.device.completionPacket) = *kind;
    } else if (name == "--error-after") {
      if (!packetAfter(PacketKind::kError)) return fail(name + ": needs a line number from 1");
    } else if (name == "--done-after") {
      if (!packetAfter(PacketKind::kDone)) return fail(name + ": needs a line number from 1");
    } else if (name == "--data-end-after") {
      if (!packetAfter(PacketKind::kDataEnd)) return fail(name + ": needs a line number from 1");
    } else if (name == "--hangup-after") {
      if (!packetAfter(PacketKind::kHangup)) return fail(name + ": needs a line number from 1");
    } else if (name == "--stall-after-line") {
      auto n = number(1, 100000000);
      if (!n) return fail("--stall-after-line: needs a line number from 1");
      o.device.stallAfterLine = *n;
    } else if (name == "--stall-seconds") {
      auto n = number(1, kMaxDelayMs / 1000);
      if (!n) return fail("--stall-seconds: needs seconds, 1 to 600");
      // The option is in seconds, the field in milliseconds: 40 is stored as 40000.
      o.device.stallMs = *n * 1000;
    } else if (name == "--power-on-after") {
      auto text = value();
      // Zero is accepted and stored as 0 ms, which is a value like any other here, not an absent
      // one.
      auto ms = text ? ParseSeconds(*text, kMaxDelayMs / 1000) : std::nullopt;
      if (!ms) return fail("--power-on-after: needs seconds, 0 to 600 (decimals allowed)");
      o.device.powerOnAfterMs = *ms;
    } else if (name == "--power-off-after-completion") {
      auto text = value();
      auto ms = text ? ParseSeconds(*text, kMaxDelayMs / 1000) : std::nullopt;
      if (!ms) {
        return fail("--power-off-after-completion: needs seconds, 0 to 600 (decimals allowed)");
      }
      o.device.powerOffAfterCompletionMs = *ms;
    } else if (name == "--no-data-end" && flag()) {
      // Writes the same field as --end-packet, so whichever of the two comes last counts.
      o.device.endPacket = PacketKind::kNone;
    } else if (name == "--no-done" && flag()) {
      o.device.completionPacket = PacketKind::kNone;
    } else if (name.rfind("--", 0) != 0) {
      // Not repeated: a stray argument may be a key typed in the wrong place.
      return fail("unexpected argument (options start with --; see --help)");
    } else {
      // Only the name is repeated; a value attached with = was split off above and stays out of
      // the message.
      return fail("unknown option '" + name + "' (see --help)");
    }
  }
  // ok starts out false and is set only here, after the whole list has been accepted.
  result.ok = true;
  return result;
}

}  // namespace q57sim
