// The texts of the command line in English and Japanese: the help (its one table of options is
// cli/options/options.cpp) and the errors in the arguments.
#pragma once

#include <string>

namespace cli {

enum class OptionHelp {
  kEach,
  kStation,
  kJson,
  kLog,
  kLabels,
  kHttp,
  kHttpHost,
  kSuspectAfter,
  kImage,
  kImageVersion,
  kAsk,
  kHelp,
  kVersion,
  kStore,
  kStationName,
  kLineStore,
  kHistory,
  kUnit,
  kSince,
  kUntil,
  kResult,
  kFormat,
  kSummary,
  kEndOfOptions,
  kCount,  // last: the number of options (each has its help in both languages: checked)
};
// What the option does, for the help's table; lines after the first start with a newline.
const char* OptionHelpText(OptionHelp option);
// "Usage" and "Options", the headings.
const char* UsageHeading();
const char* OptionsHeading();
// The placeholders of the usage lines: "[OPTION]..." and "PORT...".
const char* OptionPlaceholder();
const char* PortPlaceholder();
// The station's usage line: "FOLDER | PORT...".
const char* StationPlaceholder();
// The paragraph after the image's line: what the program does with the ports.
const char* HelpDescription();
// The paragraphs after the table: prompt and language, exit statuses.
const char* HelpFooter();

// Errors in the arguments, each for "PROGRAM: error" on stderr.
std::string NoPortGiven();
// An option's value that cannot be used (a --serial-pattern that does not compile), and why.
std::string CannotBeUsed(const std::string& option, const std::string& value,
                         const std::string& why);
std::string PortGivenTwice(const std::string& port);
std::string EmptyPortPath();
std::string NeedsValue(const std::string& option);
std::string LogNeedsFileName();
// `argument` is "--log=" (an option that takes a value, with nothing after '=').
std::string EmptyValue(const std::string& argument);
std::string GivenMoreThanOnce(const std::string& option);
std::string TakesNoValue(const std::string& option);
std::string UnknownOption(const std::string& argument);
std::string BadImageVersion(const std::string& text);
std::string ImageVersionWithoutImage();
std::string VersionStandsAlone();
std::string WorkerArguments();
std::string JsonWithoutStation();
std::string LabelsWithoutStation();
std::string HttpWithoutStation();
std::string HttpHostWithoutHttp();
std::string StationAlone();
std::string BadArguments(const std::string& detail);
// The line after an error in the arguments.
std::string TryHelp(const std::string& program);

}  // namespace cli
