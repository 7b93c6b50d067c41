// Checking one received Motorola S-record line and the memory image the good lines describe.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q57sim {

struct SrecLine {
  int type = -1;  // 0..9
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;  // the bytes after the address, checksum excluded
};

// Result of checking a line: either the decoded record or the reason it is bad.
// Why a line is bad; the value is also the lead byte of the device's error packet.
enum SrecFault : int {
  SREC_OK = 0,
  SREC_SYNTAX = 1,         // no leading S, type not a digit, a character that is not hex
  SREC_COUNT = 2,          // count field disagrees with the line, or too small
  SREC_CHECKSUM = 3,       // checksum mismatch
  SREC_LINE_END = 4,       // not ended by CR LF
  SREC_RESERVED_TYPE = 5,  // S4
  SREC_TOO_LONG = 6,       // longer than any record can be
  SREC_AFTER_END = 7,      // a line after the termination record
  SREC_RECORD_COUNT = 8,   // S5/S6 disagrees with the number of data records
  SREC_EXTRA_DATA = 9,     // data bytes in a count or termination record
};

struct SrecCheck {
  bool ok = false;
  SrecFault fault = SREC_OK;
  std::string reason;  // empty when ok
  SrecLine line;
};

// Longest line accepted: count 255 gives 4 + 510 characters, then CR LF.
constexpr std::size_t kMaxSrecLineBytes = 516;

// Checks `text`, the complete line as received up to and including its LF: "S", a type digit
// (4 is reserved), upper-case hex pairs, the count, the checksum, and the line end CR LF.
SrecCheck CheckSrecLine(std::string_view text);

// Address field width in bytes of a record type; 0 for a type that is not valid.
int SrecAddressBytes(int type);
inline bool IsDataRecord(int type) {
  return type >= 1 && type <= 3;
}
inline bool IsEndRecord(int type) {
  return type >= 7 && type <= 9;
}

// Sparse byte image: address -> byte, stored in 4 KiB pages.
class MemoryImage {
 public:
  // Stores the bytes; returns how many of them overwrote bytes already written.
  std::size_t Write(std::uint32_t address, const std::uint8_t* data, std::size_t size);
  bool Empty() const { return pages_.empty(); }
  std::size_t ByteCount() const { return byteCount_; }
  std::uint32_t Lowest() const;
  std::uint32_t Highest() const;
  std::optional<std::uint8_t> At(std::uint32_t address) const;
  // Calls `sink` with consecutive runs of the flat image from the lowest to the highest written
  // address, every gap filled with 0xFF. Nothing when the image is empty.
  template <typename Sink>
  void ForEachFlatRun(Sink&& sink) const;

 private:
  static constexpr std::uint32_t kPageBits = 12;
  static constexpr std::uint32_t kPageSize = 1u << kPageBits;
  struct Page {
    std::array<std::uint8_t, kPageSize> bytes;
    std::bitset<kPageSize> present;
  };
  std::map<std::uint32_t, std::unique_ptr<Page>> pages_;
  std::size_t byteCount_ = 0;
};

// The flat image's SHA-256 (lowest to highest address, gaps 0xFF); empty string when empty.
std::string FlatImageSha256(const MemoryImage& image);
std::vector<std::uint8_t> FlatImage(const MemoryImage& image);

template <typename Sink>
void MemoryImage::ForEachFlatRun(Sink&& sink) const {
  if (pages_.empty()) return;
  const std::uint32_t low = Lowest();
  const std::uint32_t high = Highest();
  std::array<std::uint8_t, kPageSize> filler;
  filler.fill(0xFF);
  std::uint64_t page = low >> kPageBits;
  const std::uint64_t lastPage = high >> kPageBits;
  for (; page <= lastPage; ++page) {
    std::uint32_t first = (page == (low >> kPageBits)) ? (low & (kPageSize - 1)) : 0;
    std::uint32_t last = (page == lastPage) ? (high & (kPageSize - 1)) : kPageSize - 1;
    auto found = pages_.find(static_cast<std::uint32_t>(page));
    if (found == pages_.end()) {
      sink(filler.data(), static_cast<std::size_t>(last - first + 1));
      continue;
    }
    std::array<std::uint8_t, kPageSize> flat;
    for (std::uint32_t i = first; i <= last; ++i) {
      flat[i] = found->second->present[i] ? found->second->bytes[i] : std::uint8_t{0xFF};
    }
    sink(flat.data() + first, static_cast<std::size_t>(last - first + 1));
  }
}

}  // namespace q57sim
