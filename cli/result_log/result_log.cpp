#include "cli/result_log/result_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {
namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

ResultLog::~ResultLog() {
  if (fd_ >= 0) close(fd_);
}

std::string ResultLog::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return "cannot open the log " + path + ": " + std::strerror(errno);
  return {};
}

std::string ResultLog::Adopt(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) == 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return "descriptor " + std::to_string(descriptor) + " is no log open for appending";
  }
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  fd_ = descriptor;
  return {};
}

std::string ResultLog::Line(const RunOutcome& outcome, const LogImage& image) {
  nlohmann::json line = ToJson(outcome);
  line["host"] = HostName();
  line["version"] = image.version;
  line["image_sha256"] =
      image.sha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(image.sha256);
  // Text the devices sent is kept as it came; bytes that are not UTF-8 are replaced.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ResultLog::Append(const RunOutcome& outcome, const LogImage& image) {
  if (fd_ < 0) return false;
  const std::string text = Line(outcome, image) + "\n";
  const ssize_t written = write(fd_, text.data(), text.size());
  return written == static_cast<ssize_t>(text.size());
}

}  // namespace cli
