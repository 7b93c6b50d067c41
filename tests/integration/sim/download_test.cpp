// The whole stand-in image through the project's record reader, record lines and serial code into
// the simulator, checked against the S-record file with independent tools (srecord, coreutils).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "device_harness.h"
#include "host_harness.h"
#include "image/firmware_image.h"
#include "image/image_reader.h"
#include "image/record_line.h"

namespace {

using simtest::SimHost;

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Sha256Sum(const std::string& path) {
  const auto result = RunShell("sha256sum < '" + path + "'");
  return result.status == 0 ? result.output.substr(0, 64) : "sha256sum failed";
}

// Sends every record as the run does: one line per record, a look for bytes after each.
int SendWholeImage() {
  EXPECT_EQ(OpenImage(&kEmbeddedFirmwareImage), 0);
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::int32_t length = 0;
  int sent = 0;
  int result = RECORD_OK;
  do {
    result = ReadRecord(record, &length);
    if (result != RECORD_OK && result != RECORD_LAST) {
      ADD_FAILURE() << "reader error " << result << " after " << sent << " records";
      break;
    }
    SendRecordLine(record, length);
    ++sent;
    if (result == RECORD_OK && RxCount() > 0) {
      ADD_FAILURE() << "the device spoke after record " << sent;
      break;
    }
  } while (result != RECORD_LAST);
  CloseImage();
  return sent;
}

TEST_F(SimHost, WholeStandInImageArrivesIntactAndDescribesTheSameMemory) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  EXPECT_EQ(SendWholeImage(), 9319);
  ASSERT_EQ(ReadDevicePacket(7000), PKT_DATA_END);
  ASSERT_EQ(ReadDevicePacket(7000), PKT_DONE);
  WriteByte(ESC);
  WriteByte(PKT_DONE_ACK);
  FlushComPort();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(CloseAndWait(), 0);

  const auto found = sim->Report();
  ASSERT_TRUE(found.has_value());
  const auto& report = *found;
  EXPECT_EQ(report["lines_received"].get<long long>(), 9319);
  EXPECT_EQ(report["good_lines"].get<long long>(), 9319);
  EXPECT_EQ(report["bad_line_count"].get<long long>(), 0);
  EXPECT_EQ(report["bytes_received"].get<long long>(), 521702 + 2);  // the lines and ESC 0x91
  EXPECT_TRUE(report["ack_received"].get<bool>());
  EXPECT_EQ(report["image"]["overlapping_bytes"].get<long long>(), 0);
  EXPECT_EQ(report["header"].get<std::string>(), "HDR");

  // The file's lines end in CR LF as the record lines do, so the good lines hash as the file.
  const std::string srec = Q57_TEST_FIRMWARE_SREC;
  EXPECT_EQ(report["records_sha256"].get<std::string>(), Sha256Sum(srec));

  // The flat image: srec_cat fills the gaps with 0xFF and moves the lowest address to 0.
  const std::string flat = sim->ImagePath() + ".srec_cat";
  const auto cat =
      RunShell("srec_cat '" + srec + "' -fill 0xFF -over '" + srec + "' -offset - -minimum-addr '" +
               srec + "' -o '" + flat + "' -binary 2>&1");
  ASSERT_EQ(cat.status, 0) << "srec_cat (Debian package srecord) failed: " << cat.output;
  EXPECT_EQ(report["image"]["flat_sha256"].get<std::string>(), Sha256Sum(flat));
  EXPECT_EQ(RunShell("cmp -s '" + flat + "' '" + sim->ImagePath() + "'").status, 0);

  const auto cmp = RunShell("srec_cmp '" + srec + "' -fill 0xFF -over '" + srec + "' '" +
                            sim->ImagePath() + "' -binary -offset " +
                            std::to_string(report["image"]["lowest"].get<long long>()) + " 2>&1");
  EXPECT_EQ(cmp.status, 0) << cmp.output;
  const auto info = RunShell("srec_info '" + srec + "' 2>/dev/null");
  std::ostringstream start;
  start << "Execution Start Address: " << std::hex << std::uppercase;
  start.width(8);
  start.fill('0');
  start << report["start_address"].get<long long>();
  EXPECT_NE(info.output.find(start.str()), std::string::npos) << info.output;
  std::remove(flat.c_str());
}

}  // namespace
