// q57tm3dl-cli: the download run on Linux. The serial ports to try stand in for COM1..COM4, in the
// order given; the run itself is the same code the Windows tool runs, one step per turn of a loop
// that behaves like the posted-message queue.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/image_file.h"
#include "cli/image_source.h"
#include "cli/interrupt.h"
#include "cli/terminal_view.h"
#include "common/messages.h"
#include "common/string_table.h"
#include "image/image_reader.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "serial/line_posix.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxPorts = 4;

void PrintUsage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [--ask] [--image FILE.srec [--version X.YY]] PORT [PORT [PORT [PORT]]]\n"
               "\n"
               "Writes %s\n"
               "into a QVARD Q-57TM3 on a serial port. The device is looked for on the ports\n"
               "given, in that order, as the Windows tool looks on COM1 to COM4: one to four\n"
               "device paths, for example /dev/ttyUSB0 or a pseudo-terminal. No other port is\n"
               "ever opened.\n"
               "\n"
               "Options:\n"
               "  --ask           show the download prompt and start only after an answer of y\n"
               "  --image FILE    write the S-record file FILE instead of the built-in image; it\n"
               "                  is checked whole before any port is opened (at most 64 MiB)\n"
               "  --version X.YY  the version of the --image file, e.g. 1.10 (else: unknown)\n"
               "  -h, --help      show this help and exit\n"
               "  --              end of options (for a port path that starts with '-')\n"
               "\n"
               "The download starts without a prompt unless --ask is given.\n"
               "\n"
               "Exit status: 0 after a successful download, 1 after any failure (the failure\n"
               "code is shown as three digits, as the Windows tool's failure dialog shows it),\n"
               "2 for bad arguments or a bad --image file (shown as file:line: reason), 128\n"
               "plus the signal number when SIGINT, SIGTERM or SIGHUP stops the run (130, 143,\n"
               "129): the port is closed and one line says what was left on the device.\n",
               program, ActiveImageDescription().c_str());
}

struct Options {
  bool help = false;
  bool ask = false;
  std::string imageFile;    // --image
  std::string versionText;  // --version
  std::vector<std::string> ports;
};

// Returns an error text, or an empty string when the arguments are good.
std::string ParseArguments(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      options->help = true;
    } else if (!optionsEnded && arg == "--ask") {
      options->ask = true;
    } else if (!optionsEnded && (arg == "--image" || arg == "--version")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "'" + arg + "' needs a value";
      (arg == "--image" ? options->imageFile : options->versionText) = argv[++i];
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else if (arg.empty()) {
      return "a port path is empty";
    } else {
      options->ports.push_back(arg);
    }
  }
  if (!options->versionText.empty()) {
    if (options->imageFile.empty())
      return "--version goes with --image (the built-in image has one)";
    if (!ParseVersionText(options->versionText)) {
      return "bad --version '" + options->versionText + "': give it as X.YY, e.g. 1.10";
    }
  }
  if (options->help) return {};
  if (options->ports.empty()) return "no port given: name one to four serial ports";
  if (options->ports.size() > kMaxPorts) {
    return "too many ports: at most " + std::to_string(kMaxPorts) + " (in place of COM1..COM4)";
  }
  return {};
}

// The download prompt of the Windows tool; true on yes.
bool Ask() {
  char name[TEXT_CAPACITY];
  char format[TEXT_CAPACITY];
  char text[TEXT_CAPACITY * 2];
  LoadText(STR_PRODUCT_NAME, name, TEXT_CAPACITY);
  LoadText(STR_PROMPT_CAPTION, format, TEXT_CAPACITY);
  std::snprintf(text, sizeof text, format, name);
  std::printf("%s\n", text);
  std::printf("Image: %s\n", ActiveImageDescription().c_str());
  LoadText(STR_PROMPT, format, TEXT_CAPACITY);
  interrupt::SetLineOpen(true);
  std::printf("%s [y/N] ", FormatWithImageVersion(format, name).c_str());
  std::fflush(stdout);
  char answer[16] = {};
  const bool answered = std::fgets(answer, sizeof answer, stdin) != nullptr;
  interrupt::SetLineOpen(false);
  return answered && (answer[0] == 'y' || answer[0] == 'Y');
}

// The message loop: one posted message per turn, as the Windows tool's main window and
// progress dialog see them.
int RunLoop() {
  const ViewHandle dialog = terminal_view::Dialog();
  interrupt::SetStage(interrupt::kDetecting);
  gRunState.failureCode = 0;
  RunOnInitDialog(dialog);
  for (;;) {
    if (terminal_view::PostCollided()) {
      std::fprintf(stderr, "internal error: the run posted two messages in one step\n");
      return kExitFailure;
    }
    terminal_view::Posted posted{};
    if (!terminal_view::TakePosted(&posted)) {
      std::fprintf(stderr, "internal error: the run stopped without a next step or a result\n");
      return kExitFailure;
    }
    if (posted.toDialog) {
      if (gRunState.phase == PHASE_TRANSFER) interrupt::SetStage(interrupt::kTransferring);
      RunOnStep(dialog);
      // An ended run has closed its port: an interruption now has nothing to report.
      if (gRunState.failed || gRunState.succeeded) interrupt::SetStage(interrupt::kRunEnded);
      continue;
    }
    switch (posted.message) {
      case WMA_SHOW_SUCCESS:
        terminal_view::ShowSuccess();
        ViewPostToMain(WMA_EXIT_SUCCESS);
        break;
      case WMA_SHOW_FAILURE:
        terminal_view::ShowFailure(static_cast<int>(gRunState.failureCode));
        ViewPostToMain(WMA_EXIT_FAILURE);
        break;
      case WMA_EXIT_SUCCESS:
        return kExitSuccess;
      case WMA_EXIT_FAILURE:
        return kExitFailure;
      default:
        std::fprintf(stderr, "internal error: unexpected message 0x%X\n", posted.message);
        return kExitFailure;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "q57tm3dl-cli";
  Options options;
  const std::string error = ParseArguments(argc, argv, &options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
    return kExitUsage;
  }
  if (!options.imageFile.empty()) {
    const std::string fault =
        UseImageFile(options.imageFile, ParseVersionText(options.versionText));
    if (!fault.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, fault.c_str());
      return kExitUsage;
    }
  }
  if (options.help) {
    PrintUsage(stdout, program);
    return kExitSuccess;
  }

  // Nothing is open before the run; the driver opens only the ports mapped here.
  MarkComPortClosed();
  MarkImageClosed();
  for (std::size_t i = 0; i < options.ports.size(); ++i) {
    // Like a COM port that is not there: tried, fails to open, the next one follows.
    if (!LineMapPort(PortName(static_cast<int>(i)), options.ports[i].c_str())) {
      std::fprintf(stderr, "%s: warning: %s is not a serial device; port %zu will not open\n",
                   program, options.ports[i].c_str(), i + 1);
    }
  }

  if (!interrupt::Install(options.ports, STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: cannot handle SIGINT, SIGTERM and SIGHUP\n", program);
    return kExitFailure;
  }
  if (options.ask && !Ask()) return kExitSuccess;

  terminal_view::Settings settings;
  settings.portPaths = options.ports;
  settings.redrawInPlace = isatty(STDOUT_FILENO) != 0;
  terminal_view::Configure(settings);
  return RunLoop();
}
