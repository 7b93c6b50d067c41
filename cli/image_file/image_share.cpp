/*
 * Passes the active image between processes as one block of memory, a fixed header followed by the
 * record bytes. ShareActiveImage fills a memfd and seals it last; UseSharedImage checks the seals,
 * then size and header, and only then maps it. Both ends copy Header raw, so its layout must be
 * the same on both sides.
 */
#include "cli/image_file/image_share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "cli/image_file/image_source.h"

namespace cli {
namespace {

constexpr char kMagic[8] = {'Q', '5', '7', 'I', 'M', 'G', '\0', '1'};
constexpr unsigned kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

struct Header {
  char magic[8];
  std::int32_t recordCount;
  std::int32_t version;
  // Keeps an unknown version apart from a real 0, since `version` is 0 in both cases.
  std::uint32_t hasVersion;
  std::uint32_t byteLength;
};

FirmwareImage gSharedImage{};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A short write is carried on below; a return of 0 counts as failure, or the loop might never
    // end.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int ShareActiveImage() {
  const FirmwareImage& image = ActiveImage();
  const std::optional<int> version = ActiveImageVersion();
  const Header header{
      {kMagic[0], kMagic[1], kMagic[2], kMagic[3], kMagic[4], kMagic[5], kMagic[6], kMagic[7]},
      image.recordCount,
      version.value_or(0),
      version ? 1u : 0u,
      image.byteLength};
  int fd = memfd_create("q57tm3dl-image", MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // With a standard stream closed, the new descriptor can be 0, 1 or 2; F_DUPFD picks the lowest
  // free number from 3 up.
  if (fd < 3) {
    const int moved = fcntl(fd, F_DUPFD, 3);
    close(fd);
    if (moved < 0) return -1;
    fd = moved;
  }
  if (!WriteAll(fd, &header, sizeof header) || !WriteAll(fd, image.bytes, image.byteLength) ||
      fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string UseSharedImage(int fd) {
  struct stat info {};
  Header header{};
  const int seals = fcntl(fd, F_GET_SEALS);
  std::string refusal;
  // The size test comes before the subtraction, which would otherwise wrap: with the 24-byte
  // header, a 124-byte file must state a byteLength of 100. pread names offset 0 because the
  // writes left the shared file offset at the end.
  if (seals < 0 || fstat(fd, &info) != 0) {
    refusal = std::string("the image descriptor cannot be read: ") + std::strerror(errno);
  } else if ((static_cast<unsigned>(seals) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW)) !=
             (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW)) {
    refusal = "the image descriptor is not sealed";
  } else if (static_cast<std::size_t>(info.st_size) < sizeof header ||
             pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
             std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.recordCount < 1 ||
             header.byteLength != static_cast<std::uint64_t>(info.st_size) - sizeof header) {
    refusal = "the image descriptor holds no image";
  }
  if (!refusal.empty()) {
    close(fd);
    return refusal;
  }
  void* mapped =
      mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
  // Saved before close, which may change it; the mapping outlives the descriptor.
  const int error = errno;
  close(fd);
  if (mapped == MAP_FAILED)
    return std::string("the image cannot be mapped: ") + std::strerror(error);
  // Mapped for the rest of the process, as the run reads the image in place.
  gSharedImage = FirmwareImage{header.byteLength, header.recordCount, header.version, 0u,
                               static_cast<const std::uint8_t*>(mapped) + sizeof header};
  SetActiveImage(&gSharedImage,
                 header.hasVersion != 0 ? std::optional<int>(header.version) : std::nullopt,
                 "the supervisor's image");
  return {};
}

}  // namespace cli
