/*
 * Checks a received S-record line by itself and stores bytes in a sparse, paged memory image.
 * CheckSrecLine stops at the first fault, and its later steps rely on the sizes and characters the
 * earlier ones have established. Faults that depend on other lines, such as a record after the
 * end, are not found here. In the image, the present bits tell written bytes from the 0xFF fill,
 * and the map's order by page number gives the lowest and highest address.
 */
#include "sim/srecord.h"

#include "digest/evp_sha256.h"

namespace q57sim {
namespace {

int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The record in the result keeps its defaults, so a bad line never hands out partly decoded
// fields.
SrecCheck Bad(SrecFault fault, std::string reason) {
  SrecCheck check;
  check.fault = fault;
  check.reason = std::move(reason);
  return check;
}

}  // namespace

int SrecAddressBytes(int type) {
  switch (type) {
    case 0:
    case 1:
    case 5:
    case 9:
      return 2;
    case 2:
    case 6:
    case 8:
      return 3;
    case 3:
    case 7:
      return 4;
    default:
      return 0;
  }
}

SrecCheck CheckSrecLine(std::string_view text) {
  if (text.size() > kMaxSrecLineBytes) return Bad(SREC_TOO_LONG, "line too long");
  if (text.size() < 2 || text[text.size() - 1] != '\n' || text[text.size() - 2] != '\r') {
    return Bad(SREC_LINE_END, "line does not end in CR LF");
  }
  std::string_view body = text.substr(0, text.size() - 2);
  if (body.empty() || body[0] != 'S') return Bad(SREC_SYNTAX, "line does not start with S");
  if (body.size() < 2 || body[1] < '0' || body[1] > '9')
    return Bad(SREC_SYNTAX, "record type is not a digit");
  const int type = body[1] - '0';
  const int addressBytes = SrecAddressBytes(type);
  if (addressBytes == 0) return Bad(SREC_RESERVED_TYPE, "reserved record type S4");
  std::string_view hex = body.substr(2);
  // Every character is checked before decoding, so the -1 of UpperHexValue cannot get into a byte.
  for (char c : hex) {
    if (UpperHexValue(c) < 0) {
      if (c >= 'a' && c <= 'f') return Bad(SREC_SYNTAX, "lower-case hex digit");
      return Bad(SREC_SYNTAX, "character that is not a hex digit");
    }
  }
  if (hex.size() % 2 != 0) return Bad(SREC_SYNTAX, "odd number of hex digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(UpperHexValue(hex[i]) * 16 + UpperHexValue(hex[i + 1])));
  }
  if (bytes.empty()) return Bad(SREC_COUNT, "no count field");
  const std::size_t count = bytes[0];
  // The count covers everything after itself. S9030000FC decodes to 03 00 00 FC: count 3, and
  // three bytes follow.
  if (count != bytes.size() - 1) return Bad(SREC_COUNT, "count does not match the line length");
  // This minimum keeps the address loop and the data range below inside the bytes.
  if (count < static_cast<std::size_t>(addressBytes) + 1) {
    return Bad(SREC_COUNT, "count too small for the address and checksum");
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  // The checksum is the ones' complement of the low byte of the sum over count, address and data.
  // For 03 00 00 the sum is 3, so FC is expected.
  const auto expected = static_cast<std::uint8_t>(~sum & 0xFF);
  if (bytes.back() != expected) return Bad(SREC_CHECKSUM, "checksum mismatch");
  SrecCheck check;
  check.ok = true;
  check.line.type = type;
  for (int i = 0; i < addressBytes; ++i) {
    // The address comes high byte first: 12 then 34 gives 0x1234.
    check.line.address = (check.line.address << 8) | bytes[1 + static_cast<std::size_t>(i)];
  }
  check.line.data.assign(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
  if ((IsEndRecord(type) || type == 5 || type == 6) && !check.line.data.empty()) {
    return Bad(SREC_EXTRA_DATA, "data bytes in a count or termination record");
  }
  return check;
}

std::size_t MemoryImage::Write(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
  std::size_t overlaps = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto at = static_cast<std::uint32_t>(address + i);  // wraps like the address bus
    // The lookup inserts an empty slot, filled just below, and the same pass marks a byte present.
    // So no page exists without a present byte, which the scans in Lowest and Highest need in
    // order to stop.
    auto& page = pages_[at >> kPageBits];
    if (!page) {
      page = std::make_unique<Page>();
      page->bytes.fill(0xFF);
    }
    const std::uint32_t offset = at & (kPageSize - 1);
    // An address written before counts as an overlap even if the value is the same. The newer byte
    // wins, and byteCount_ counts distinct addresses.
    if (page->present[offset]) {
      ++overlaps;
    } else {
      page->present[offset] = true;
      ++byteCount_;
    }
    page->bytes[offset] = data[i];
  }
  return overlaps;
}

std::uint32_t MemoryImage::Lowest() const {
  if (pages_.empty()) return 0;
  const auto& [number, page] = *pages_.begin();
  std::uint32_t offset = 0;
  while (!page->present[offset]) ++offset;
  // Page 8 with first present offset 0x10 gives 0x8010.
  return (number << kPageBits) | offset;
}

std::uint32_t MemoryImage::Highest() const {
  if (pages_.empty()) return 0;
  // The last map entry is the highest page, scanned downwards from its end.
  const auto& [number, page] = *pages_.rbegin();
  std::uint32_t offset = kPageSize - 1;
  while (!page->present[offset]) --offset;
  return (number << kPageBits) | offset;
}

std::optional<std::uint8_t> MemoryImage::At(std::uint32_t address) const {
  // Uses find, since indexing would insert an empty page and break the rule that each page holds a
  // byte.
  auto found = pages_.find(address >> kPageBits);
  if (found == pages_.end() || !found->second->present[address & (kPageSize - 1)]) {
    return std::nullopt;
  }
  return found->second->bytes[address & (kPageSize - 1)];
}

std::string FlatImageSha256(const MemoryImage& image) {
  if (image.Empty()) return {};
  digest::Sha256 hash;
  image.ForEachFlatRun(
      [&](const std::uint8_t* data, std::size_t size) { hash.Update(data, size); });
  return hash.FinishHex();
}

// Builds the whole span in memory, gaps included: bytes at 0 and 0x1000 alone give 4097 bytes.
// There is no size limit here, so the caller must mind the span.
std::vector<std::uint8_t> FlatImage(const MemoryImage& image) {
  std::vector<std::uint8_t> flat;
  image.ForEachFlatRun([&](const std::uint8_t* data, std::size_t size) {
    flat.insert(flat.end(), data, data + size);
  });
  return flat;
}

}  // namespace q57sim
