// Writes the stand-in firmware image: a Motorola S-record file (upper-case hex, CR LF) whose
// shape matches the delivered firmware exactly: 9319 records, 270541 bytes in the binary framing
// with 371 escaped 0x1B bytes in 295 records, 521702 bytes as text lines. Deterministic: the same
// program always writes the same file.
//
//   gen_standin_srec <output.srec>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Targets of the delivered image.
constexpr int kRecords = 9319;
constexpr int kEscapedRecords = 295;
constexpr int kEscapes = 371;
constexpr int kMaxEscapesPerRecord = 5;  // 29 + 5 = 34 bytes, the longest framed record
constexpr std::size_t kFramedBytes = 270541;
constexpr std::size_t kLineBytes = 521702;

// splitmix64: fixed algorithm, so the file does not depend on the standard library's engines.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }
};

struct Record {
  int type = 0;
  std::vector<std::uint8_t> address;  // most significant byte first
  std::vector<std::uint8_t> data;
  std::uint8_t checksum = 0;
  std::uint32_t loadAddress = 0;

  std::uint8_t Count() const { return static_cast<std::uint8_t>(address.size() + data.size() + 1); }
  std::uint8_t Sum() const {
    unsigned sum = Count();
    for (auto b : address) sum += b;
    for (auto b : data) sum += b;
    return static_cast<std::uint8_t>(sum);
  }
  void Seal() { checksum = static_cast<std::uint8_t>(~Sum()); }
  int Escapes() const {
    int n = (Count() == kEsc) + (checksum == kEsc);
    for (auto b : address) n += (b == kEsc);
    for (auto b : data) n += (b == kEsc);
    return n;
  }
};

std::vector<std::uint8_t> Address32(std::uint32_t a) {
  return {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
          static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
}

// One contiguous load region: `full` records of 20 bytes, then one shorter record.
struct Segment {
  std::uint32_t start;
  int full;
  int tail;
};

// Five regions with holes between them; the last ends at 0x7F807. Stored out of address order.
constexpr Segment kSegments[] = {
    {0x00000000, 1200, 16}, {0x00008000, 2600, 18}, {0x00020000, 2400, 8},
    {0x00040000, 1576, 8},  {0x00078000, 1536, 8},
};
constexpr int kStoreOrder[] = {0, 2, 1, 4, 3};

// Makes `record` carry exactly `wanted` escaped bytes (>= those its address already has) by
// setting data bytes to 0x1B and steering the checksum with one other data byte.
void ShapeEscapes(Record& record, int wanted, Rng& rng) {
  int fixed = 0;
  for (auto b : record.address) fixed += (b == kEsc);
  int extra = wanted - fixed;
  const std::size_t n = record.data.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t i = n - 1; i > 0; --i)
    std::swap(order[i], order[rng.Below(static_cast<std::uint32_t>(i + 1))]);

  const bool checksumEscaped = extra > 0 && rng.Below(4) == 0;
  const int inData = extra - (checksumEscaped ? 1 : 0);
  for (int i = 0; i < inData; ++i) record.data[order[static_cast<std::size_t>(i)]] = kEsc;

  const std::uint8_t wantSum = checksumEscaped ? static_cast<std::uint8_t>(~kEsc) : 0;
  for (std::size_t k = static_cast<std::size_t>(inData); k < n; ++k) {
    std::uint8_t& b = record.data[order[k]];
    const std::uint8_t original = b;
    if (checksumEscaped) {
      b = static_cast<std::uint8_t>(b + (wantSum - record.Sum()));
    } else if (static_cast<std::uint8_t>(~record.Sum()) == kEsc) {
      b = static_cast<std::uint8_t>(b + 1);
    }
    if (b != kEsc) break;
    b = original;  // the steering byte itself would be an escape: use another
  }
  record.Seal();
}

std::string Hex(std::uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 15]};
}

std::string Line(const Record& r) {
  std::string s(1, 'S');
  s += static_cast<char>('0' + r.type);
  s += Hex(r.Count());
  for (auto b : r.address) s += Hex(b);
  for (auto b : r.data) s += Hex(b);
  s += Hex(r.checksum);
  s += "\r\n";
  return s;
}

std::size_t FramedSize(const Record& r) {
  return 3 + r.address.size() + r.data.size() + 2 + static_cast<std::size_t>(r.Escapes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_standin_srec <output.srec>\n";
    return 2;
  }
  Rng rng{0x51575354334D3537ull};

  std::vector<Record> records;
  Record header;
  header.type = 0;
  header.address = {0, 0};
  header.data = {'H', 'D', 'R'};
  header.Seal();
  records.push_back(header);

  for (int s : kStoreOrder) {
    const Segment& seg = kSegments[s];
    std::uint32_t at = seg.start;
    for (int i = 0; i <= seg.full; ++i) {
      Record r;
      r.type = 3;
      r.loadAddress = at;
      r.address = Address32(at);
      r.data.resize(i < seg.full ? 20 : static_cast<std::size_t>(seg.tail));
      for (auto& b : r.data) {
        do b = rng.Byte();
        while (b == kEsc);
      }
      at += static_cast<std::uint32_t>(r.data.size());
      records.push_back(r);
    }
  }

  Record end;
  end.type = 7;
  end.address = Address32(0x00000400);  // entry point
  end.Seal();

  // Records whose address already holds escapes keep them; the rest of the budget goes to
  // records picked at random, one of which carries the most a record may have.
  const std::size_t dataCount = records.size() - 1;
  std::vector<int> wanted(records.size(), 0);
  wanted[0] = 1;  // the header's checksum is 0x1B
  int escapedRecords = 1, escapes = 1;
  for (std::size_t i = 1; i < records.size(); ++i) {
    for (auto b : records[i].address) wanted[i] += (b == kEsc);
    if (wanted[i] > 0) {
      ++escapedRecords;
      escapes += wanted[i];
    }
  }
  while (escapedRecords < kEscapedRecords) {
    const std::size_t i = 1 + rng.Below(static_cast<std::uint32_t>(dataCount));
    if (wanted[i] != 0) continue;
    wanted[i] = 1;
    ++escapedRecords;
    ++escapes;
  }
  std::size_t longest = 0;
  for (std::size_t i = 1; i < records.size() && longest == 0; ++i)
    if (wanted[i] > 0 && records[i].data.size() == 20 && i > dataCount / 2) longest = i;
  escapes += kMaxEscapesPerRecord - wanted[longest];
  wanted[longest] = kMaxEscapesPerRecord;
  while (escapes < kEscapes) {
    const std::size_t i = 1 + rng.Below(static_cast<std::uint32_t>(dataCount));
    if (wanted[i] == 0 || wanted[i] >= 3) continue;
    ++wanted[i];
    ++escapes;
  }
  for (std::size_t i = 1; i < records.size(); ++i) ShapeEscapes(records[i], wanted[i], rng);
  records.push_back(end);

  // Check every fact before writing anything.
  std::size_t framed = 0, lineBytes = 0, maxFramed = 0;
  int escaped = 0, total = 0;
  for (const Record& r : records) {
    framed += FramedSize(r);
    maxFramed = std::max(maxFramed, FramedSize(r));
    lineBytes += Line(r).size();
    escaped += r.Escapes() > 0;
    total += r.Escapes();
  }
  if (static_cast<int>(records.size()) != kRecords || framed != kFramedBytes ||
      lineBytes != kLineBytes || escaped != kEscapedRecords || total != kEscapes ||
      maxFramed != 29 + kMaxEscapesPerRecord) {
    std::cerr << "gen_standin_srec: internal check failed: records " << records.size()
              << ", framed " << framed << ", line bytes " << lineBytes << ", escaped records "
              << escaped << ", escapes " << total << ", longest " << maxFramed << "\n";
    return 1;
  }

  std::ofstream out(argv[1], std::ios::binary);
  for (const Record& r : records) out << Line(r);
  out.close();
  if (!out) {
    std::cerr << "gen_standin_srec: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
