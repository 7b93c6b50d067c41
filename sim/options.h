// The simulator program's command line.
#pragma once

#include <string>
#include <vector>

#include "sim/device.h"

namespace q57sim {

enum class CloseAction {
  kAfterDownload,  // exit when the host closes the port after download mode was entered
  kFirst,          // exit at the first close
  kNever,          // keep serving; only a signal or --exit-after-completion ends it
};

struct ProgramOptions {
  Options device;
  bool accessCodeGiven = false;
  std::string tty;       // serve this tty instead of a new pseudo-terminal
  std::string report;    // JSON report file
  std::string imageOut;  // flat memory image file
  bool pace = false;     // take bytes no faster than 115200 bit/s 8N1
  bool exitAfterCompletion = false;
  CloseAction onClose = CloseAction::kAfterDownload;
  bool verbose = false;
  bool help = false;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // for the user; never holds an access code
  ProgramOptions options;
};

// Parses the arguments after the program name. The access code defaults to `defaultCode`.
ParseResult ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultCode);

std::string HelpText();

// Bytes per second of a 115200 bit/s line with 8N1 framing (10 bits a byte).
constexpr double kLineBytesPerSecond = 11520.0;

}  // namespace q57sim
