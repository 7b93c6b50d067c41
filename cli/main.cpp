// q57tm3dl-cli: the download run on Linux. Without --each the ports given are candidates for one
// device, tried in order four at a time as the Windows tool tries COM1..COM4; with --each every
// port is a device of its own, written in parallel by worker processes. The run itself is the
// same code the Windows tool runs, one step per turn of a loop that behaves like the
// posted-message queue.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/one_device/device_run.h"
#include "cli/several_devices/supervisor.h"
#include "cli/several_devices/worker.h"
#include "cli/station/station.h"
#include "cli/image_file/image_file.h"
#include "cli/image_file/image_lines.h"
#include "cli/image_file/image_source.h"
#include "cli/signals/interrupt.h"
#include "cli/texts/language.h"
#include "cli/result_log/result_log.h"
#include "cli/signals/run_interrupt.h"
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
               "       %s --station [OPTION]... FOLDER | PORT...\n"
               "\n"
               "Writes %s\n"
               "into a QVARD Q-57TM3 on a serial port. Without --each the device is looked for\n"
               "on the ports given, in that order, as the Windows tool looks on COM1 to COM4\n"
               "(four at a time): device paths such as /dev/ttyUSB0 or a pseudo-terminal. No\n"
               "other port is ever opened.\n"
               "\n"
               "Options:\n"
               "  --each          every port is a device of its own; all are written in parallel\n"
               "  --station       write every unit as it arrives, until stopped: in a FOLDER\n"
               "                  of port links (e.g. /dev/serial/by-path) each entry is a\n"
               "                  socket; fixed PORTs are probed for a unit switched on\n"
               "  --json          with --station: every event as one JSON line on stdout\n"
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
               program, program, program, ActiveImageDescription().c_str());
}

struct Options {
  bool help = false;
  bool ask = false;
  bool each = false;
  bool station = false;
  bool json = false;
  bool worker = false;  // one port of --each, reporting to its supervisor on stdout
  std::string log;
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
    } else if (!optionsEnded && arg == "--station") {
      options->station = true;
    } else if (!optionsEnded && arg == "--json") {
      options->json = true;
    } else if (!optionsEnded && arg == "--worker") {
      options->worker = true;
    } else if (!optionsEnded && (arg == "--image" || arg == "--version")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "'" + arg + "' needs a value";
      (arg == "--image" ? options->imageFile : options->versionText) = argv[++i];
    } else if (!optionsEnded && arg == "--log") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "--log needs a file name";
      options->log = argv[++i];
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
  if (options->json && !options->station) return "--json goes with --station";
  if (options->station && (options->each || options->ask)) {
    return "--station takes neither --each nor --ask";
  }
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
    return "--worker takes exactly one port and no option but the image's";
  }
  return {};
}

// The download prompt of the Windows tool; true on yes.
bool Ask() {
  cli::terminal::Ask(cli::PromptCaption() + "\n" + cli::ImageLine(ActiveImageDescription()) + "\n" +
                     cli::Prompt() + " [y/N] ");
  char answer[16] = {};
  const bool answered = std::fgets(answer, sizeof answer, stdin) != nullptr;
  cli::terminal::AnswerTaken();
  return answered && (answer[0] == 'y' || answer[0] == 'Y');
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
  cli::StationSettings station;
  if (options.station) {
    const std::string sourceError = cli::ChooseStationSources(options.ports, &station);
    if (!sourceError.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, sourceError.c_str());
      return kExitUsage;
    }
  }

  // The log is opened before any port: a log that cannot be written stops everything.
  cli::ResultLog log;
  if (!options.log.empty()) {
    const std::string logError = log.Open(options.log);
    if (!logError.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, logError.c_str());
      return kExitUsage;
    }
  }

  // A worker notes a signal from the start: its supervisor may pass one on at any time.
  if (options.worker) cli::InstallInterruptHandlers();

  // Nothing is open before the run; the driver opens only the ports the run maps.
  MarkComPortClosed();
  const cli::ImageLines imageLines = cli::MeasureImageLines(ActiveImage());
  const cli::LogImage logImage{ActiveImageVersionText(), ActiveImageSha256()};

  if (options.worker) return cli::RunWorker(options.ports.front(), imageLines);

  // The workers write the same image.
  std::vector<std::string> workerOptions;
  if (!options.imageFile.empty()) workerOptions = {"--image", options.imageFile};
  if (!options.versionText.empty()) {
    workerOptions.insert(workerOptions.end(), {"--version", options.versionText});
  }

  if (options.station) {
    cli::terminal::Open(STDOUT_FILENO);
    station.workerOptions = workerOptions;
    station.output = options.json                      ? cli::station::OutputMode::kJson
                     : cli::terminal::RedrawsInPlace() ? cli::station::OutputMode::kScreen
                                                       : cli::station::OutputMode::kLines;
    station.log = log.IsOpen() ? &log : nullptr;
    station.logImage = logImage;
    station.recordsTotal = imageLines.recordsTotal;
    return cli::RunStation(station);
  }

  // A signal ends a plain run at once, from its handler: the port closed, one line on what the
  // device holds. A run that must still report (to the log, or to the supervisor of --each)
  // notes the signal instead and ends between two steps (cli/run_interrupt.h).
  if (!interrupt::Install(options.ports, STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: cannot handle SIGINT, SIGTERM and SIGHUP\n", program);
    return kExitFailure;
  }
  cli::terminal::Open(STDOUT_FILENO);
  if (options.ask && !Ask()) return kExitSuccess;

  if (options.each) {
    cli::EachSettings settings;
    settings.ports = options.ports;
    settings.workerOptions = workerOptions;
    settings.log = log.IsOpen() ? &log : nullptr;
    settings.logImage = logImage;
    settings.recordsTotal = imageLines.recordsTotal;
    return cli::RunEach(settings);
  }

  if (log.IsOpen()) cli::InstallInterruptHandlers();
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
  return cli::ExitCodeOf(outcome);
}
