// Motorola S-record text checked and converted into the compact binary framing of a FirmwareImage
// (image/firmware_image.h): per record ESC 'S', the type as a binary value, then the count,
// address, data and checksum bytes with every 0x1B doubled. The build-time converter and the Linux
// front end's --image both go through here, so a file is judged the same way in both places.
//
// Lines may end in CR LF or LF. Empty lines are skipped (they hold no record); any other line must
// be a whole S-record with upper- or lower-case hex digits, a count that matches the line, a
// matching checksum, a record type of S0..S9 except S4, and a framed size the record reader takes
// (at most 127 bytes). The records' order is checked as the device checks the lines it receives:
// an S5/S6 count equals the data records (S1..S3) before it (modulo 2^16 or 2^24, the width of its
// field), count and termination records carry no data bytes, and exactly one termination record
// (S7, S8 or S9) ends the file; only blank lines may follow it. The allow options in Rules never
// relax these. Records keep their order; none is dropped, none is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace srec {

// The largest file taken. The stand-in firmware is 0.5 MB; 64 MiB is over a hundred times that and
// would take more than an hour and a half to send at 115200 bit/s, so no real image comes near it.
// The bound stops a wrong file (a disk image, a device such as /dev/zero) from filling the memory,
// and it keeps every image well inside the 32-bit byte length and record count of the descriptor.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;

// The largest record, in framed bytes, that the image reader delivers.
constexpr std::size_t kMaxFramedRecordBytes = 127;

struct Rules {
  bool allowBadChecksums = false;  // test images that must reach the device with a fault
  bool allowLongRecords = false;   // test images that must reach the reader with a fault
};

// Where and why a file was refused. `line` counts from 1; 0 stands for the file as a whole.
struct Fault {
  std::size_t line = 0;
  std::string reason;
};

struct FramedImage {
  std::vector<std::uint8_t> bytes;  // the record stream in the compact binary framing
  std::int32_t recordCount = 0;
};

struct Conversion {
  FramedImage image;           // complete only when `fault` is empty
  std::optional<Fault> fault;  // the first fault met; nothing after it is looked at
};

// Converts S-record text (a whole file's content).
Conversion ConvertText(std::string_view text, const Rules& rules = {});

// Reads `path` (at most kMaxFileBytes) and converts its content.
Conversion ConvertFile(const std::string& path, const Rules& rules = {});

// "path:line: reason", the form in which both programs report a refused file.
std::string Describe(const std::string& path, const Fault& fault);

}  // namespace srec
