#include "cli/image_file/image_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "cli/image_file/image_source.h"
#include "srec/srec_file.h"

namespace {

// The image read from the file; the run reads it in place until the process ends.
std::vector<std::uint8_t> gFileBytes;
FirmwareImage gFileImage{};

constexpr int kQuietWaitMs = 1000;  // a writer that comes within this needs no notice

srec::Fault TooLarge() {
  return srec::Fault{0, "the file holds more than " + std::to_string(srec::kMaxFileBytes >> 20) +
                            " MiB, more than any firmware image; is it the right file?"};
}

// Reads all of `fd`. What may keep a read waiting (a pipe, a FIFO, a terminal) is read without
// blocking and waited for with poll beside `stop`: a read that blocked would restart after a
// signal and keep the program from ending. A FIFO without a writer is announced instead of
// blocking unseen.
std::optional<srec::Fault> ReadAll(int fd, bool waits, bool fifo, int stop,
                                   const std::function<void()>& whileWaiting, std::string* text) {
  bool announced = !fifo;
  char piece[1 << 16];
  for (;;) {
    if (waits) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = poll(p, stop >= 0 ? 2 : 1, announced ? -1 : kQuietWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (stop >= 0 && p[1].revents != 0) return srec::Fault{0, "the read was stopped"};
      if (ready == 0) {
        if (whileWaiting) whileWaiting();
        announced = true;
        continue;
      }
    }
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return srec::Fault{0, std::string("cannot read the file: ") + std::strerror(errno)};
    }
    text->append(piece, static_cast<std::size_t>(got));
    if (text->size() > srec::kMaxFileBytes) return TooLarge();
  }
}

std::optional<srec::Fault> ReadImageText(const std::string& path, int stop,
                                         const std::function<void()>& whileWaiting,
                                         std::string* text) {
  // Not blocking: opening a FIFO would otherwise wait, silently, for its writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return srec::Fault{0, std::string("cannot open the file: ") + std::strerror(errno)};
  struct stat info {};
  std::optional<srec::Fault> fault;
  if (fstat(fd, &info) != 0) {
    fault = srec::Fault{0, std::string("cannot read the file: ") + std::strerror(errno)};
  } else if (S_ISREG(info.st_mode) &&
             static_cast<std::uint64_t>(info.st_size) > srec::kMaxFileBytes) {
    fault = TooLarge();  // known from its size alone, not read
  } else {
    const bool waits = !S_ISREG(info.st_mode);
    if (!waits) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fault = ReadAll(fd, waits, S_ISFIFO(info.st_mode), stop, whileWaiting, text);
  }
  close(fd);
  return fault;
}

}  // namespace

std::optional<int> ParseVersionText(const std::string& text) {
  const std::size_t point = text.find('.');
  if (point == 0 || point == std::string::npos || text.size() - point != 3) return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::string UseImageFile(const std::string& path, std::optional<int> version,
                         const std::function<void()>& whileWaiting, int stop) {
  std::string text;
  if (const auto fault = ReadImageText(path, stop, whileWaiting, &text)) {
    return srec::Describe(path, *fault);
  }
  srec::Conversion conversion = srec::ConvertText(text);
  if (conversion.fault) return srec::Describe(path, *conversion.fault);
  gFileBytes = std::move(conversion.image.bytes);
  gFileImage =
      FirmwareImage{static_cast<std::uint32_t>(gFileBytes.size()), conversion.image.recordCount,
                    version.value_or(0), 0u, gFileBytes.data()};
  SetActiveImage(&gFileImage, version, path);
  return {};
}
