// The image a supervisor hands to its workers: a sealed memfd holding the image as it was checked,
// read back as the same bytes; a descriptor that could still change is refused.
#include "cli/image_file/image_share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "cli/image_file/image_file.h"
#include "cli/image_file/image_source.h"

namespace cli {
namespace {

class ImageShareTest : public ::testing::Test {
 protected:
  // The active image outlives a test, so the built-in one is put back for the next.
  void TearDown() override {
    SetActiveImage(&kEmbeddedFirmwareImage, kEmbeddedFirmwareImage.version, "built-in");
  }
};

TEST_F(ImageShareTest, AWorkerGetsTheBytesThatWereChecked) {
  const std::string path = ::testing::TempDir() + "cli_image_share.srec";
  std::ofstream(path, std::ios::binary) << "S00600004844521B\r\nS10610001B53017A\r\nS9030000FC\r\n";
  ASSERT_EQ(UseImageFile(path, 1205), "");
  // A copy, because the active image is replaced before the comparison.
  const std::string checked(reinterpret_cast<const char*>(ActiveImage().bytes),
                            ActiveImage().byteLength);
  const std::string hash = ActiveImageSha256();

  const int fd = ShareActiveImage();
  // Descriptors 0 to 2 are the standard streams, so the shared one must lie above them.
  ASSERT_GE(fd, 3);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the workers inherit it across exec";
  // Sealed: nobody can change it after the check.
  EXPECT_LT(write(fd, "x", 1), 0);
  EXPECT_NE(ftruncate(fd, 0), 0);
  std::remove(path.c_str());  // the path is never needed again

  // Going back to the built-in image first means that the checks below pass only if UseSharedImage
  // really loads the bytes, record count and version from the descriptor.
  SetActiveImage(&kEmbeddedFirmwareImage, kEmbeddedFirmwareImage.version, "built-in");
  ASSERT_EQ(UseSharedImage(fd), "");
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(ActiveImage().bytes), ActiveImage().byteLength),
      checked);
  EXPECT_EQ(ActiveImage().recordCount, 3);
  EXPECT_EQ(ActiveImageVersion(), 1205);
  EXPECT_EQ(ActiveImageSha256(), hash);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the worker closes the descriptor";
}

TEST_F(ImageShareTest, AnImageWithoutAVersionStaysWithout) {
  const std::string path = ::testing::TempDir() + "cli_image_share_unknown.srec";
  std::ofstream(path, std::ios::binary) << "S9030000FC\r\n";
  ASSERT_EQ(UseImageFile(path, std::nullopt), "");
  const int fd = ShareActiveImage();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(UseSharedImage(fd), "");
  // The missing version must cross as missing, not turn into a number such as 0.
  EXPECT_EQ(ActiveImageVersion(), std::nullopt);
  std::remove(path.c_str());
}

TEST_F(ImageShareTest, ADescriptorThatCouldChangeIsRefused) {
  // The same bytes, not sealed.
  const int shared = ShareActiveImage();
  ASSERT_GE(shared, 0);
  // MFD_ALLOW_SEALING only permits seals; none is added, so the missing seals are what sets this
  // copy apart from the shared one.
  const int unsealed = memfd_create("unsealed", MFD_ALLOW_SEALING);
  ASSERT_GE(unsealed, 0);
  char buffer[4096];
  // pread takes its own offset, so the copy starts at byte 0 wherever the descriptor's file
  // position is. The loop ends at end of file or on an error.
  for (off_t at = 0;;) {
    const ssize_t got = pread(shared, buffer, sizeof buffer, at);
    if (got <= 0) break;
    ASSERT_EQ(write(unsealed, buffer, static_cast<std::size_t>(got)), got);
    at += got;
  }
  close(shared);
  EXPECT_EQ(UseSharedImage(unsealed), "the image descriptor is not sealed");
  // Same address: the refusal left the built-in image active.
  EXPECT_EQ(&ActiveImage(), &kEmbeddedFirmwareImage);

  const int empty = memfd_create("empty", MFD_ALLOW_SEALING);
  // These seals get the empty file past the seal check, so that the refusal comes from its missing
  // content.
  fcntl(empty, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  EXPECT_EQ(UseSharedImage(empty), "the image descriptor holds no image");
  // 1000 stands for a descriptor that is not open, hence the text for EBADF.
  EXPECT_EQ(UseSharedImage(1000), "the image descriptor cannot be read: Bad file descriptor");
}

}  // namespace
}  // namespace cli
