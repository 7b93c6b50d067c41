// q57tm3dl-cli: the download run on Linux. Without --each the ports given are candidates for one
// device, tried in order four at a time as the Windows tool tries COM1..COM4; with --each every
// port is a device of its own, written in parallel by worker processes. The run itself is the
// same code the Windows tool runs, one step per turn of a loop that behaves like the
// posted-message queue.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/one_device/device_run.h"
#include "cli/several_devices/supervisor.h"
#include "cli/several_devices/worker.h"
#include "cli/image_file/image_file.h"
#include "cli/image_file/image_lines.h"
#include "cli/image_file/image_source.h"
#include "cli/texts/language.h"
#include "cli/result_log/result_log.h"
#include "cli/signals/signal_owner.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "serial/com_port.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [OPTION]... PORT...\n"
               "       %s --each [OPTION]... PORT...\n"
               "\n"
               "Writes %s\n"
               "into a QVARD Q-57TM3 on a serial port. Without --each the device is looked for\n"
               "on the ports given, in that order, as the Windows tool looks on COM1 to COM4\n"
               "(four at a time): device paths such as /dev/ttyUSB0 or a pseudo-terminal. No\n"
               "other port is ever opened.\n"
               "\n"
               "Options:\n"
               "  --each          every port is a device of its own; all are written in parallel\n"
               "  --log FILE      append one JSON line per device run to FILE\n"
               "  --image FILE    write the S-record file FILE instead of the built-in image; it\n"
               "                  is checked whole before any port is opened (at most 64 MiB)\n"
               "  --version X.YY  the version of the --image file, e.g. 1.10 (else: unknown)\n"
               "  --ask           show the download prompt and start only after an answer of y\n"
               "  -h, --help      show this help and exit\n"
               "  --              end of options (for a port path that starts with '-')\n"
               "\n"
               "The download starts without a prompt unless --ask is given. Texts are English,\n"
               "or Japanese when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with ja.\n"
               "\n"
               "Exit status: 0 when every device was written, 1 after any failure (a failure\n"
               "code is shown as three digits, as the Windows tool's failure dialog shows it),\n"
               "2 for bad arguments, a bad --image file (shown as file:line: reason) or a log\n"
               "that cannot be opened, 128 + the signal number after SIGINT, SIGTERM or SIGHUP.\n",
               program, program, ActiveImageDescription().c_str());
}

struct Options {
  bool help = false;
  bool ask = false;
  bool each = false;
  bool worker = false;  // one port of --each, reporting to its supervisor on stdout
  std::string log;
  int logDescriptor = -1;   // a worker's: the supervisor's log, inherited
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
    } else if (!optionsEnded && arg == "--each") {
      options->each = true;
    } else if (!optionsEnded && arg == "--worker") {
      options->worker = true;
    } else if (!optionsEnded && (arg == "--image" || arg == "--version")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "'" + arg + "' needs a value";
      (arg == "--image" ? options->imageFile : options->versionText) = argv[++i];
    } else if (!optionsEnded && arg == "--log") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "--log needs a file name";
      options->log = argv[++i];
    } else if (!optionsEnded && arg == "--log-fd") {
      char* end = nullptr;
      const long descriptor = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
      if (end == nullptr || *end != '\0' || descriptor < 0 || descriptor > 65535) {
        return "--log-fd needs a descriptor number";
      }
      options->logDescriptor = static_cast<int>(descriptor);
      ++i;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else if (arg.empty()) {
      return "a port path is empty";
    } else {
      options->ports.push_back(arg);
    }
  }
  if (!options->versionText.empty()) {
    if (options->imageFile.empty()) {
      return "--version goes with --image (the built-in image has one)";
    }
    if (!ParseVersionText(options->versionText)) {
      return "bad --version '" + options->versionText + "': give it as X.YY, e.g. 1.10";
    }
  }
  if (options->help) return {};
  if (options->ports.empty()) return "no port given: name one or more serial ports";
  if (options->each) {
    for (std::size_t i = 0; i < options->ports.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (options->ports[i] == options->ports[j]) {
          return "port " + options->ports[i] + " is given twice: with --each each port is a device";
        }
      }
    }
  }
  if (options->worker && (options->ports.size() != 1 || options->each || !options->log.empty())) {
    return "--worker takes exactly one port and no option but the image's and --log-fd";
  }
  if (!options->worker && options->logDescriptor >= 0) return "--log-fd goes with --worker";
  return {};
}

enum class Answer { kYes, kNo, kInterrupted };

// The download prompt of the Windows tool. The answer is waited for beside the signals.
Answer Ask() {
  cli::terminal::Ask(cli::PromptCaption() + "\n" + cli::ImageLine(ActiveImageDescription()) + "\n" +
                     cli::Prompt() + " [y/N] ");
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {cli::WakeDescriptor(), POLLIN, 0}};
  while (cli::PendingInterrupt() == 0 && poll(waits, 2, -1) <= 0) {
  }
  if (cli::PendingInterrupt() != 0) return Answer::kInterrupted;
  char answer[16] = {};
  const bool answered = std::fgets(answer, sizeof answer, stdin) != nullptr;
  cli::terminal::AnswerTaken();
  if (cli::PendingInterrupt() != 0) return Answer::kInterrupted;
  return answered && (answer[0] == 'y' || answer[0] == 'Y') ? Answer::kYes : Answer::kNo;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "q57tm3dl-cli";
  cli::SetLanguage(cli::LanguageFromEnvironment());
  Options options;
  const std::string error = ParseArguments(argc, argv, &options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
    return kExitUsage;
  }
  // One owner of the signals from here on, in every role. The one-device run is ended by a
  // second signal at once; the supervisor and its workers stop together instead.
  const bool stopsTogether = options.each || options.worker;
  if (!cli::InstallSignalOwner(stopsTogether ? cli::SecondSignal::kIsNoted
                                             : cli::SecondSignal::kEndsTheProcess)) {
    std::fprintf(stderr, "%s: cannot handle SIGINT, SIGTERM and SIGHUP\n", program);
    return kExitFailure;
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

  // The log is opened before any port: a log that cannot be written stops everything.
  cli::ResultLog log;
  if (!options.log.empty() || options.logDescriptor >= 0) {
    const std::string logError =
        options.log.empty() ? log.Adopt(options.logDescriptor) : log.Open(options.log);
    if (!logError.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, logError.c_str());
      return kExitUsage;
    }
  }

  // Nothing is open before the run; the driver opens only the ports the run maps.
  MarkComPortClosed();
  const cli::ImageLines imageLines = cli::MeasureImageLines(ActiveImage());
  const cli::LogImage logImage{ActiveImageVersionText(), ActiveImageSha256()};

  if (options.worker) {
    return cli::RunWorker(options.ports.front(), imageLines, log.IsOpen() ? &log : nullptr,
                          logImage);
  }

  cli::terminal::Open(STDOUT_FILENO);
  const Answer answer = options.ask ? Ask() : Answer::kYes;
  if (answer == Answer::kNo) return kExitSuccess;
  // Interrupted at the prompt, or while the image was read: no port has been opened.
  if (answer == Answer::kInterrupted || cli::PendingInterrupt() != 0) {
    cli::terminal::Print(cli::InterruptedBeforeRun(cli::PendingInterrupt()) + "\n");
    return cli::InterruptExitCode(cli::PendingInterrupt());
  }

  if (options.each) {
    cli::EachSettings settings;
    settings.ports = options.ports;
    // The workers write the same image.
    if (!options.imageFile.empty()) settings.workerOptions = {"--image", options.imageFile};
    if (!options.versionText.empty()) {
      settings.workerOptions.insert(settings.workerOptions.end(),
                                    {"--version", options.versionText});
    }
    settings.log = log.IsOpen() ? &log : nullptr;
    settings.logImage = logImage;
    settings.recordsTotal = imageLines.recordsTotal;
    return cli::RunEach(settings);
  }

  cli::DeviceRunSettings settings;
  settings.ports = options.ports;
  settings.imageLines = &imageLines;
  const cli::RunOutcome outcome = cli::RunDevice(settings);
  cli::PrintOutcome(outcome);
  if (log.IsOpen() && !log.Append(outcome, logImage)) {
    std::fprintf(stderr, "%s: the log line could not be written: %s\n", program,
                 std::strerror(errno));
    return outcome.result == cli::RunResult::kInterrupted ? cli::ExitCodeOf(outcome) : kExitFailure;
  }
  // A signal after the run had ended by itself: its result stands, printed and logged.
  if (cli::PendingInterrupt() != 0) return cli::InterruptExitCode(cli::PendingInterrupt());
  return cli::ExitCodeOf(outcome);
}
