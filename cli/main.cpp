// q57tm3dl-cli: the download run on Linux. Without --each the ports given are candidates for one
// device, tried in order four at a time as the Windows tool tries COM1..COM4; with --each every
// port is a device of its own, written in parallel by worker processes; with --station every unit
// is written as it arrives in a watched folder or on fixed ports. The run itself is the
// same code the Windows tool runs, one step per turn of a loop that behaves like the
// posted-message queue.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_version.h"
#include "cli/image_file/image_file.h"
#include "cli/image_file/image_lines.h"
#include "cli/image_file/image_share.h"
#include "cli/image_file/image_source.h"
#include "cli/one_device/device_run.h"
#include "cli/dashboard/http_listener.h"
#include "cli/options/options.h"
#include "cli/recording/run_recording.h"
#include "cli/result_log/result_log.h"
#include "cli/several_devices/supervisor.h"
#include "cli/workers/worker.h"
#include "cli/signals/signal_owner.h"
#include "cli/slot_summary/show_summary.h"
#include "cli/station/station.h"
#include "cli/store/history.h"
#include "cli/store/line_store.h"
#include "cli/store/uploader.h"
#include "cli/store/run_store.h"
#include "cli/store/store_texts.h"
#include "cli/workers/run_id.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/language.h"
#include "cli/texts/option_texts.h"
#include "cli/texts/texts.h"
#include "serial/com_port.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Answer { kYes, kNo, kInterrupted };

// The download prompt of the Windows tool. The answer is waited for beside the signals.
Answer Ask() {
  cli::terminal::Ask(cli::PromptCaption() + "\n" + cli::ImageLine(cli::ImageDescription()) + "\n" +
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

void Error(const char* program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
}

// `path` names the file open as `descriptor`.
bool SameFile(const std::string& path, int descriptor) {
  struct stat named {};
  struct stat opened {};
  return stat(path.c_str(), &named) == 0 && fstat(descriptor, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The host's name; empty when it cannot be read.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// --history: 0 when runs were found, 1 when none, 2 for a store or filter that cannot be used;
// 128 + the signal that ended a wait for the line's store. The rows go out as they come.
int ShowHistory(const char* program, const cli::Options& options) {
  cli::store::HistoryFormat format = cli::store::HistoryFormat::kTable;
  if (!options.historyFormat.empty() &&
      !cli::store::ParseHistoryFormat(options.historyFormat, &format)) {
    Error(program, cli::store::BadFormat(options.historyFormat));
    return kExitUsage;
  }
  const cli::store::HistoryFilter filter{options.historyUnit, options.historySince,
                                         options.historyUntil, options.historyResult,
                                         options.historyExact};
  cli::store::HistoryWriter writer(
      format, [](const std::string& piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::string error;
  if (!options.lineStore.empty()) {
    cli::store::PgConnection line;
    // A server that does not answer is waited for within its time-outs, and never past a signal.
    line.SetLimits(cli::store::PgLimits{0, cli::WakeDescriptor()});
    error = line.Connect(options.lineStore);
    if (error.empty()) {
      error = cli::store::ForEachLineRun(
          line, filter, [&writer](const nlohmann::json& row) { writer.Take(row); });
    }
    if (line.Woken() || cli::PendingInterrupt() != 0) {
      std::fflush(stdout);
      return cli::InterruptExitCode(cli::PendingInterrupt());
    }
  } else {
    cli::store::RunStore store;
    const std::string path = options.store.empty() ? cli::store::DefaultStorePath() : options.store;
    error = store.OpenForReading(path);
    if (error.empty()) {
      store.database().StopWhen([] { return cli::PendingInterrupt() != 0; });
      error = cli::store::ForEachRun(
          store, filter, [&writer](const cli::store::Statement& row) { writer.Take(row); });
    }
    if (cli::PendingInterrupt() != 0) {
      std::fflush(stdout);
      return cli::InterruptExitCode(cli::PendingInterrupt());
    }
  }
  // The rows that came before a failure are out; the failure is said after them. A store or a
  // filter that could not be used prints nothing.
  if (error.empty() || writer.Rows() > 0) writer.Finish();
  std::fflush(stdout);
  if (!error.empty()) {
    Error(program, error);
    return kExitUsage;
  }
  return writer.Rows() == 0 ? kExitFailure : kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "q57tm3dl-cli";
  // A write that cannot go on (a log FIFO whose reader left, a file over its size limit) fails
  // with its errno, which the program reports, instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  // The language first: the errors in the arguments are texts too.
  const cli::TextChoice texts = cli::TextChoiceFromEnvironment();
  cli::SetLanguage(texts.language);
  const cli::ParsedOptions parsed = cli::ParseOptions(argc, argv);
  const cli::Options& options = parsed.options;
  // A worker's stdout carries its reports (UTF-8 JSON) and is never converted.
  cli::UseTexts(texts, options.worker);
  if (!parsed.error.empty()) {
    Error(program, parsed.error);
    std::fprintf(stderr, "%s\n", cli::TryHelp(program).c_str());
    return kExitUsage;
  }
  // One owner of the signals from here on, in every role. The one-device run is ended by a
  // second signal at once; the supervisor and its workers stop together instead.
  const bool stopsTogether = options.each || options.worker || options.station;
  if (!cli::InstallSignalOwner(stopsTogether ? cli::SecondSignal::kIsNoted
                                             : cli::SecondSignal::kEndsTheProcess)) {
    Error(program, cli::CannotHandleSignals());
    return kExitFailure;
  }
  if (options.worker) {
    // A station's worker also hears that its unit has gone, or that its station stops.
    if (!cli::InstallStationSignals()) {
      Error(program, cli::CannotHandleSignals());
      return kExitFailure;
    }
    cli::WorkerRun run;
    if (!cli::ReadWorkerRun(options.workerRun, &run)) {
      Error(program, cli::WorkerArguments());
      return kExitUsage;
    }
    // Nothing is open before the run; the driver opens only the ports the run maps.
    MarkComPortClosed();
    return cli::RunWorker(run);
  }
  if (options.version) {
    std::fputs(cli::VersionReport(Q57_CLI_VERSION_TEXT, ActiveImageVersionText(),
                                  ActiveImage().recordCount, ActiveImageSha256())
                   .c_str(),
               stdout);
    return kExitSuccess;
  }
  if (!options.lineStore.empty()) {
    const std::string refused = cli::store::CheckConninfo(options.lineStore);
    if (!refused.empty()) {
      Error(program, refused);
      return kExitUsage;
    }
  }
  if (options.history && options.historySummary) {
    return cli::slot_summary::ShowSummary(
        program, {options.historyFormat, options.historySince, options.historyUntil,
                  options.lineStore, options.store});
  }
  if (options.history) return ShowHistory(program, options);
  if (!options.imageFile.empty()) {
    const std::string& path = options.imageFile;
    const std::string fault = UseImageFile(
        path, ParseVersionText(options.imageVersionText),
        [&] { Error(program, cli::WaitingForFifo(path)); }, cli::WakeDescriptor());
    // A signal while the file was waited for (a terminal, a FIFO nobody writes): no port is open.
    if (cli::PendingInterrupt() != 0) {
      cli::terminal::Open(STDOUT_FILENO);
      cli::terminal::Print(cli::InterruptedBeforeRun(cli::PendingInterrupt()) + "\n");
      return cli::InterruptExitCode(cli::PendingInterrupt());
    }
    if (!fault.empty()) {
      Error(program, fault);
      return kExitUsage;
    }
  }
  if (options.help) {
    // The usage names the program as people type it, wherever it was started from.
    const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    std::fputs(cli::HelpText(name, cli::ImageDescription()).c_str(), stdout);
    return kExitSuccess;
  }
  cli::StationSettings station;
  station.suspectAfter = options.suspectAfter;
  if (options.station) {
    const std::string sourceError = cli::ChooseStationSources(options.ports, &station);
    if (!sourceError.empty()) {
      Error(program, sourceError);
      return kExitUsage;
    }
    if (!options.labelsFile.empty()) {
      const std::string labelsError =
          cli::station::ReadSlotLabels(options.labelsFile, &station.labels);
      if (!labelsError.empty()) {
        Error(program, labelsError);
        return kExitUsage;
      }
    }
  }
  // The dashboard's socket listens before any slot starts: a port in use stops the start.
  cli::dashboard::HttpListener dashboardListener;
  if (!options.http.empty()) {
    cli::dashboard::ListenAddress address;
    std::string httpError = cli::dashboard::ParseListenAddress(options.http, &address);
    if (httpError.empty()) httpError = dashboardListener.Open(address);
    if (!httpError.empty()) {
      Error(program, httpError);
      return kExitUsage;
    }
    station.dashboardSocket = dashboardListener.Release();  // the server closes it
    station.dashboardUrl = dashboardListener.Url();
    station.dashboardHostNames = options.httpHosts;
    // An address given by name (localhost:8057, line-pc:8057) is a name the page answers to.
    if (!cli::dashboard::IsAddressLiteral(address.host)) {
      station.dashboardHostNames.push_back(address.host);
    }
    std::fprintf(stderr, "%s: %s %s\n", program, cli::dashboard::DashboardAt(),
                 station.dashboardUrl.c_str());
  }

  // The log is opened before any port: a log that cannot be written stops everything.
  cli::ResultLog log;
  if (!options.log.empty()) {
    const std::string logError = log.Open(options.log);
    if (!logError.empty()) {
      Error(program, logError);
      return kExitUsage;
    }
  }

  // The store too: in station mode always (a default file), elsewhere with --store. A worker
  // opens its parent's store when its run ends.
  cli::store::RunStore store;
  if (options.station || !options.store.empty()) {
    const bool byDefault = options.store.empty();
    const std::string path = byDefault ? cli::store::DefaultStorePath() : options.store;
    // The log, opened first, may be that very file (--log F --store F): the store would write
    // over its lines.
    if (log.IsOpen() && SameFile(path, log.Descriptor())) {
      Error(program, cli::store::StoreIsTheLog(path));
      return kExitUsage;
    }
    const std::string storeError = store.Open(path, byDefault);
    if (!storeError.empty()) {
      Error(program, storeError);
      return kExitUsage;
    }
    // A damaged store is said at the start; what it can still take it takes. The check of a big
    // store takes a while: a signal ends it.
    if (options.station) {
      store.database().StopWhen([] { return cli::PendingInterrupt() != 0; });
      const std::string damage = store.Damage();
      store.database().StopWhen({});
      if (cli::PendingInterrupt() != 0) {
        std::fprintf(stderr, "%s\n", cli::InterruptedBeforeRun(cli::PendingInterrupt()).c_str());
        return cli::InterruptExitCode(cli::PendingInterrupt());
      }
      if (!damage.empty()) Error(program, cli::store::StoreDamaged(path, damage));
    }
  }

  // The workers of --each and --station write the image this process read: handed on as bytes,
  // not as a path.
  int sharedImage = -1;
  if ((options.each || options.station) && !options.imageFile.empty()) {
    sharedImage = cli::ShareActiveImage();
    if (sharedImage < 0) {
      Error(program, cli::ImageNotShared(std::strerror(errno)));
      return kExitFailure;
    }
  }

  // Nothing is open before the run; the driver opens only the ports the run maps.
  MarkComPortClosed();
  // One walk of the image: the status line's byte counts and the hash that every record carries.
  const cli::ImageLines imageLines = cli::MeasureImageLines(ActiveImage(), true);
  cli::RecordContext context = options.record;
  context.host = HostName();
  context.station = !options.stationName.empty() ? options.stationName
                    : !context.host.empty()      ? context.host
                                                 : "unknown";
  context.imageVersion = ActiveImageVersionText();
  context.imageSha256 = imageLines.sha256;
  context.programVersion = Q57_CLI_VERSION_TEXT;

  cli::terminal::Open(STDOUT_FILENO);
  const Answer answer = options.ask ? Ask() : Answer::kYes;
  if (answer == Answer::kNo) return kExitSuccess;
  // Interrupted at the prompt, or while the image was read: no port has been opened.
  if (answer == Answer::kInterrupted || cli::PendingInterrupt() != 0) {
    cli::terminal::Print(cli::InterruptedBeforeRun(cli::PendingInterrupt()) + "\n");
    return cli::InterruptExitCode(cli::PendingInterrupt());
  }

  // What every worker of --station or --each shares.
  const auto shareWithWorkers = [&](cli::WorkerSettings& workers) {
    workers.image = sharedImage;
    workers.log = log.IsOpen() ? &log : nullptr;
    workers.context = context;
    workers.recordsTotal = imageLines.recordsTotal;
    if (store.IsOpen()) {
      workers.store = &store;
    }
  };

  if (options.station) {
    shareWithWorkers(station);
    station.output = options.json                      ? cli::StationOutput::kJson
                     : cli::terminal::RedrawsInPlace() ? cli::StationOutput::kScreen
                                                       : cli::StationOutput::kLines;
    // The network is the uploader's: the station's loop only hears what waits.
    cli::store::Uploader uploader;
    if (!options.lineStore.empty()) {
      if (!uploader.Start(store.Path(), options.lineStore)) {
        Error(program, cli::store::LineStoreTrouble(std::strerror(errno)));
        return kExitFailure;
      }
      station.uploader = &uploader;
    }
    return cli::RunStation(station);
  }

  if (options.each) {
    cli::EachSettings settings;
    settings.ports = options.ports;
    shareWithWorkers(settings);
    return cli::RunEach(settings);
  }

  cli::DeviceRunSettings settings;
  settings.ports = options.ports;
  settings.imageLines = &imageLines;
  cli::RunRecord run = cli::RunDevice(settings);
  cli::FindFields(&run, context);
  // A stored run is known by its id, in the log line too.
  if (store.IsOpen()) run.runId = cli::NewRunId();
  cli::PrintOutcome(run);
  std::optional<cli::LogWriter> line;
  if (log.IsOpen()) line.emplace(log, context);
  std::optional<cli::StoreWriter> row;
  if (store.IsOpen()) row.emplace(store, context);
  const cli::Recorded recorded =
      cli::RecordRun(run, line ? &*line : nullptr, row ? &*row : nullptr);
  if (line && !recorded.line.done) {
    Error(program, cli::LogLineNotWritten(log.Path(), "", recorded.line.error));
  }
  if (row && !recorded.row.done) {
    // Where the log lacks it too, its line goes to stderr, which a journal keeps.
    const bool logged = recorded.line.done;
    Error(program, cli::store::RunNotRecorded(store.Path(), "", recorded.row.error, logged) +
                       (logged ? "" : "\n" + cli::ResultLog::Line(run, context)));
  }
  if ((line && !recorded.line.done) || (row && !recorded.row.done)) {
    const int code = cli::ExitCodeOf(run);
    return code == kExitSuccess ? cli::kExitLogLineMissing : code;
  }
  // A signal after the run had ended by itself: its result stands, printed and logged.
  if (cli::PendingInterrupt() != 0) return cli::InterruptExitCode(cli::PendingInterrupt());
  return cli::ExitCodeOf(run);
}
