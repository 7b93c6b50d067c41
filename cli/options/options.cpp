/*
 * Turns argv into an Options plus one error text, and builds the help from the same table of
 * options. Define ties a CLI::App to the fields of an Options by reference, so that object has to
 * live as long as the app is used. In ParseOptions the raw arguments are searched for empty values
 * first, then CLI11 fills the fields, its exceptions are reworded, and Check applies the rules
 * between options. Each stage runs only when the one before found nothing, so a single problem is
 * reported.
 */
#include "cli/options/options.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "cli/image_file/image_file.h"
#include "cli/slot_summary/summary_texts.h"
#include "cli/runs/run_record.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/columns.h"
#include "cli/texts/option_texts.h"
#include "cli/texts/texts.h"
#include "cli/yield/suspect_option.h"

namespace cli {
namespace {

constexpr std::size_t kHelpColumn = 24;  // descriptions of 55 columns fit in 79
constexpr const char* kWorkerOption = "--worker";

// Every option, for parsing and for the help alike. Hidden ones have the empty group.
void Define(CLI::App& app, Options& o) {
  app.set_help_flag();  // -h/--help is ours: the help names the image, known only after the parse
  app.allow_extras();   // unknown options are reported here, in the chosen language
  const std::string group = OptionsHeading();
  // TakeAll lets a repeated flag through the parse, so that Check can see its count and name the
  // option in its own words. A value, as in --each=1, is refused by CLI11.
  const auto flag = [&](const char* names, bool& target, OptionHelp help) {
    app.add_flag(names, target, OptionHelpText(help))
        ->group(group)
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  // TakeLast has the same purpose for options with a value: a second one is no parse error, and
  // Check then rejects it by its count.
  const auto option = [&](const char* name, std::string& target, const char* placeholder,
                          const char* help) {
    app.add_option(name, target, help)
        ->group(group)
        ->type_name(placeholder)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  const auto value = [&](const char* name, std::string& target, const char* placeholder,
                         OptionHelp help) {
    option(name, target, placeholder, OptionHelpText(help));
  };
  // The record's own: its settings, or --history's filters.
  const auto recordOptions = [&](bool settings) {
    for (const RecordOption& r : RecordOptions()) {
      if ((r.setting != nullptr) != settings) continue;
      // The lookup creates the column's entry, empty, which Check's at() relies on. CLI11 keeps
      // the reference; entries of a std::map stay in place as others are added.
      std::string& target = settings ? o.record.*r.setting : o.historyExact[r.column];
      option(r.name, target, r.placeholder, Pick(r.help, r.helpJapanese));
    }
  };
  flag("--each", o.each, OptionHelp::kEach);
  flag("--station", o.station, OptionHelp::kStation);
  flag("--json", o.json, OptionHelp::kJson);
  value("--log", o.log, "FILE", OptionHelp::kLog);
  value("--labels", o.labelsFile, "FILE", OptionHelp::kLabels);
  value("--http", o.http, "[ADDR:]PORT", OptionHelp::kHttp);
  // Each --http-host takes exactly one value. Without allow_extra_args(false) the vector would
  // also swallow the arguments after it, such as a port.
  app.add_option("--http-host", o.httpHosts, OptionHelpText(OptionHelp::kHttpHost))
      ->group(group)
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  value("--suspect-after", o.suspectAfterText, "N", OptionHelp::kSuspectAfter);
  value("--image", o.imageFile, "FILE", OptionHelp::kImage);
  value("--image-version", o.imageVersionText, "X.YY", OptionHelp::kImageVersion);
  flag("--ask", o.ask, OptionHelp::kAsk);
  flag("-h,--help", o.help, OptionHelp::kHelp);
  flag("--version", o.version, OptionHelp::kVersion);
  value("--store", o.store, "FILE", OptionHelp::kStore);
  value("--station-name", o.stationName, "NAME", OptionHelp::kStationName);
  recordOptions(true);
  value("--line-store", o.lineStore, "CONN", OptionHelp::kLineStore);
  flag("--history", o.history, OptionHelp::kHistory);
  value("--unit", o.historyUnit, "TEXT", OptionHelp::kUnit);
  value("--since", o.historySince, "T", OptionHelp::kSince);
  value("--until", o.historyUntil, "T", OptionHelp::kUntil);
  value("--result", o.historyResult, "R", OptionHelp::kResult);
  recordOptions(false);
  value("--format", o.historyFormat, "table|csv|json", OptionHelp::kFormat);
  flag("--summary", o.historySummary, OptionHelp::kSummary);
  app.add_option(kWorkerOption, o.workerRun)->group("");
  app.add_option("ports", o.ports)->group("");
}

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string imageDescription)
      : imageDescription_(std::move(imageDescription)) {
    column_width(kHelpColumn);
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    const std::string usage = std::string(UsageHeading()) + ": ";
    // Counted in screen columns, not bytes, because the heading may be translated: one of 5
    // columns gives 7 with the colon and space, and the other two usage lines start there.
    const std::string indent(static_cast<std::size_t>(DisplayWidth(usage)), ' ');
    std::string text = usage + name + " " + OptionPlaceholder() + " " + PortPlaceholder() + "\n" +
                       indent + name + " --each " + OptionPlaceholder() + " " + PortPlaceholder() +
                       "\n" + indent + name + " --station " + OptionPlaceholder() + " " +
                       StationPlaceholder() + "\n\n" + ImageLine(imageDescription_) + "\n\n" +
                       HelpDescription();
    // All trailing newlines but one are dropped, so that the row for "--", formatted by hand
    // because it is no option of the app, joins the table directly.
    text += make_groups(app, CLI::AppFormatMode::Normal);
    while (text.size() > 1 && text.back() == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    std::ostringstream endOfOptions;
    CLI::detail::format_help(endOfOptions, "--", OptionHelpText(OptionHelp::kEndOfOptions),
                             column_width_);
    return text + endOfOptions.str() + "\n" + HelpFooter();
  }

  // "-h, --help" rather than CLI11's "-h,--help".
  std::string make_option_name(const CLI::Option* option, bool) const override {
    std::string names = option->get_name(false, true);
    // The search resumes behind the space just inserted: in "-h,--help" the comma is at 2, the
    // space goes to 3 and the search goes on from 4.
    for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) {
      names.insert(at + 1, " ");
    }
    return names;
  }

 private:
  std::string imageDescription_;
};

// The option a CLI11 error is about, from its message ("--log: 1 required FILE missing", "each was
// given a disallowed flag override"); empty when it names none.
std::string OptionOfError(const std::string& message) {
  if (message.rfind("--", 0) == 0) return message.substr(0, message.find(':'));
  // Here CLI11 gives the name without its dashes; a name of one letter (end is 1) gets one dash
  // back, a longer one two.
  const std::size_t end = message.find(" was given a disallowed flag override");
  if (end != std::string::npos) return (end == 1 ? "-" : "--") + message.substr(0, end);
  return {};
}

// Errors are told apart by the wording of CLI11's messages. One that matches neither pattern is
// handed on whole to BadArguments.
std::string TranslatedError(const CLI::ParseError& error) {
  const std::string message = error.what();
  const std::string option = OptionOfError(message);
  if (!option.empty() && message.find("disallowed flag override") != std::string::npos) {
    return TakesNoValue(option);
  }
  if (!option.empty() && message.find("missing") != std::string::npos) {
    return option == "--log" ? LogNeedsFileName() : NeedsValue(option);
  }
  return BadArguments(message);
}

// "--log=" with nothing after '=' (--log="$LOG" with LOG unset): CLI11 would take the next
// argument as the value, a port as the log. Looked for before the parse, up to "--".
std::string EmptyValueAfterEquals(const CLI::App& app, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    // Only a lone '=' at the very end counts. In "--log=" it is at 5, the last place; in
    // "--log=a=" the first is at 5 but the last place is 7, so there is a value.
    if (argument.size() < 4 || argument.rfind("--", 0) != 0 || argument.back() != '=' ||
        argument.find('=') != argument.size() - 1) {
      continue;
    }
    const std::string name = argument.substr(0, argument.size() - 1);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) continue;  // an unknown option, reported as such by the parse
    return option->get_expected_max() == 0 ? TakesNoValue(name) : EmptyValue(argument);
  }
  return {};
}

// Returns the text for the first rule broken, or an empty string, so the order of the tests
// decides which of several problems is shown.
std::string Check(const CLI::App& app, int argc, const Options& o) {
  for (const std::string& extra : app.remaining()) {
    if (extra != "--" && extra.size() > 1 && extra[0] == '-') return UnknownOption(extra);
  }
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_positional() && option->count() > 1 && option->get_name() != "--http-host") {
      return GivenMoreThanOnce(option->get_name());
    }
  }
  // A worker is given its run alone: nothing else on its command line.
  if (o.worker) return argc == 3 ? std::string() : WorkerArguments();
  // Given but empty, as with --labels "", has to be caught by the count: the field alone looks the
  // same as for an option left out.
  if (app.count("--labels") > 0 && o.labelsFile.empty()) return NeedsValue("--labels");
  if (!o.labelsFile.empty() && !o.station) return LabelsWithoutStation();
  if (app.count("--http") > 0 && o.http.empty()) return NeedsValue("--http");
  if (!o.http.empty() && !o.station) return HttpWithoutStation();
  for (const std::string& name : o.httpHosts) {
    if (name.empty()) return NeedsValue("--http-host");
  }
  if (!o.httpHosts.empty() && o.http.empty()) return HttpHostWithoutHttp();
  if (app.count("--suspect-after") > 0) {
    if (o.suspectAfterText.empty()) return NeedsValue("--suspect-after");
    if (!o.station) return yield::SuspectAfterWithoutStation();
    if (!yield::ParseSuspectAfter(o.suspectAfterText)) {
      return yield::BadSuspectAfter(o.suspectAfterText);
    }
  }
  if (o.version && argc > 2) return VersionStandsAlone();
  if (app.count("--log") > 0 && o.log.empty()) return LogNeedsFileName();
  if (app.count("--image") > 0 && o.imageFile.empty()) return NeedsValue("--image");
  if (app.count("--image-version") > 0 && o.imageVersionText.empty()) {
    return NeedsValue("--image-version");
  }
  if (!o.imageVersionText.empty()) {
    if (o.imageFile.empty()) return ImageVersionWithoutImage();
    if (!ParseVersionText(o.imageVersionText)) return BadImageVersion(o.imageVersionText);
  }
  // The remaining options with a value get the same test in one loop; RecordOptions() adds its
  // names, so a new entry there is covered.
  std::vector<std::string> valued = {"--store", "--station-name", "--line-store", "--unit",
                                     "--since", "--until",        "--result",     "--format"};
  for (const RecordOption& r : RecordOptions()) valued.push_back(r.name);
  for (const std::string& option : valued) {
    if (app.count(option) > 0 && app.get_option(option)->as<std::string>().empty()) {
      return NeedsValue(option);
    }
  }
  // Help and version need no port and no mode, so they leave before the rules on those. The checks
  // above still apply to them.
  if (o.help || o.version) return {};
  // --history's exact filters of the record (--serial): their names, and whether one is given.
  std::vector<std::string> exactFilters;
  bool exactGiven = false;
  for (const RecordOption& r : RecordOptions()) {
    if (r.column == nullptr) continue;
    exactFilters.push_back(r.name);
    exactGiven = exactGiven || !o.historyExact.at(r.column).empty();
  }
  const bool asking = !o.historyUnit.empty() || !o.historySince.empty() ||
                      !o.historyUntil.empty() || !o.historyResult.empty() ||
                      !o.historyFormat.empty() || exactGiven;
  std::vector<std::string> historyOptions = {"--unit", "--since", "--until", "--result"};
  historyOptions.insert(historyOptions.end(), exactFilters.begin(), exactFilters.end());
  historyOptions.push_back("--format");
  // Tested before the filters, so that --summary --unit X without --history gets the text about
  // --summary.
  if (o.historySummary && !o.history) return slot_summary::SummaryWithoutHistory();
  if (asking && !o.history) return store::StoreOptionsElsewhere(historyOptions);
  // --summary counts every unit: a filter of runs would be left unused.
  std::vector<std::string> runFilters = {"--unit", "--result"};
  runFilters.insert(runFilters.end(), exactFilters.begin(), exactFilters.end());
  // --since, --until and --format are not part of this test and can go together with --summary.
  const bool filtersRuns = !o.historyUnit.empty() || !o.historyResult.empty() || exactGiven;
  if (o.historySummary && filtersRuns) return slot_summary::SummaryTakesOnlyTimes(runFilters);
  if (!o.lineStore.empty() && !o.station && !o.history) return store::LineStoreElsewhere();
  if (o.history) {
    // --http and --suspect-after need no place here, as they already require --station, nor does
    // --image-version, which requires --image. The return below skips the port rules: history runs
    // without ports.
    if (!o.ports.empty() || o.each || o.station || o.json || o.ask || !o.log.empty() ||
        !o.labelsFile.empty() || !o.imageFile.empty()) {
      return store::HistoryAlone();
    }
    return {};
  }
  for (const RecordOption& r : RecordOptions()) {
    if (r.setting == nullptr || r.problem == nullptr || (o.record.*r.setting).empty()) continue;
    const std::string problem = r.problem(o.record.*r.setting);
    if (!problem.empty()) return CannotBeUsed(r.name, o.record.*r.setting, problem);
  }
  if (o.json && !o.station) return JsonWithoutStation();
  if (o.station && (o.each || o.ask)) return StationAlone();
  if (o.ports.empty()) return NoPortGiven();
  for (const std::string& port : o.ports) {
    if (port.empty()) return EmptyPortPath();
  }
  // Paths are compared as text, each pair once: for a, b, a the match is found at i = 2, j = 0.
  // Two different names for one device pass.
  if (o.each) {
    for (std::size_t i = 0; i < o.ports.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (o.ports[i] == o.ports[j]) return PortGivenTwice(o.ports[i]);
      }
    }
  }
  return {};
}

}  // namespace

// The caller has to look at error first: when it is set, options may be filled only in part.
ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  CLI::App app;
  Define(app, parsed.options);
  parsed.error = EmptyValueAfterEquals(app, argc, argv);
  if (!parsed.error.empty()) return parsed;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    parsed.error = TranslatedError(error);
    return parsed;
  }
  // Set before Check, which branches on it. The count is used, not the text, so an empty run still
  // makes a worker.
  parsed.options.worker = app.count(kWorkerOption) > 0;
  parsed.error = Check(app, argc, parsed.options);
  if (parsed.error.empty() && !parsed.options.suspectAfterText.empty()) {
    parsed.options.suspectAfter = *yield::ParseSuspectAfter(parsed.options.suspectAfterText);
  }
  return parsed;
}

// The options object is only there for Define to bind to, since nothing is parsed. It is declared
// before the app, so it outlives it.
std::string HelpText(const std::string& program, const std::string& imageDescription) {
  Options unused;
  CLI::App app("", program);
  Define(app, unused);
  app.formatter(std::make_shared<HelpFormatter>(imageDescription));
  return app.help();
}

// With the program's name in front these make the three arguments that Check expects of a worker.
std::vector<std::string> WorkerOptions(const std::string& run) {
  return {kWorkerOption, run};
}

}  // namespace cli
