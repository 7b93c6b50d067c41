// Converts a Motorola S-record text file into the C++ source of a FirmwareImage: the descriptor
// and the records in the compact binary framing (ESC 'S', type, count, address, data, checksum,
// every 0x1B after the leader doubled). Every record is validated; a bad file fails the build
// with "file:line: reason" and nothing is written.
//
//   srec_to_image --version N [--symbol NAME] [--allow-bad-checksums] [--allow-long-records]
//                 input.srec output.cpp
//
// Lines may end in CR LF or LF. Empty lines are skipped (they hold no record); any other line
// must be a whole S-record. Records keep their order; none is dropped, none is added.
// The two --allow options exist for test images that must reach the reader or the device with a
// fault in them; the product build never uses them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxFramedRecord = 127;  // the reader refuses a record of 128 bytes

struct Options {
  long long version = -1;
  std::string symbol = "kEmbeddedFirmwareImage";
  bool allowBadChecksums = false;
  bool allowLongRecords = false;
  std::string input;
  std::string output;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", u);
  return text;
}

// Address bytes of each record type; 0 marks a type that does not exist (S4).
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// Validates one line and appends its framed record to `image`. Returns the reason on failure.
std::string AddRecord(const std::string& line, const Options& options,
                      std::vector<std::uint8_t>& image) {
  if (line.size() < 2 || line[0] != 'S') return "not an S-record line";
  const char typeChar = line[1];
  if (typeChar < '0' || typeChar > '9' || kAddressBytes[typeChar - '0'] == 0)
    return "unknown record type " + Shown(typeChar) + " after 'S'";
  const int type = typeChar - '0';

  for (std::size_t i = 2; i < line.size(); ++i)
    if (HexValue(line[i]) < 0)
      return "non-hex digit " + Shown(line[i]) + " at column " + std::to_string(i + 1);
  const std::size_t digits = line.size() - 2;
  if (digits % 2 != 0) return "odd number of hex digits (" + std::to_string(digits) + ")";
  if (digits == 0) return "record has no count";

  std::vector<std::uint8_t> bytes(digits / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] =
        static_cast<std::uint8_t>(HexValue(line[2 + 2 * i]) * 16 + HexValue(line[3 + 2 * i]));

  const std::size_t count = bytes[0];
  if (count != bytes.size() - 1)
    return "count " + std::to_string(count) + " disagrees with the line, which holds " +
           std::to_string(bytes.size() - 1) + " bytes after it";
  const std::size_t minimum = static_cast<std::size_t>(kAddressBytes[type]) + 1;
  if (count < minimum)
    return "count " + std::to_string(count) + " is too small for an S" + std::to_string(type) +
           " record (at least " + std::to_string(minimum) + ")";

  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const auto expected = static_cast<std::uint8_t>(~sum);
  if (bytes.back() != expected && !options.allowBadChecksums) {
    char text[64];
    std::snprintf(text, sizeof text, "bad checksum %02X, expected %02X", bytes.back(), expected);
    return text;
  }

  std::size_t framed = 3;
  for (auto b : bytes) framed += (b == kEsc) ? 2 : 1;
  if (framed > kMaxFramedRecord && !options.allowLongRecords)
    return "record takes " + std::to_string(framed) + " bytes in the image; the limit is " +
           std::to_string(kMaxFramedRecord);

  image.push_back(kEsc);
  image.push_back('S');
  image.push_back(static_cast<std::uint8_t>(type));
  for (auto b : bytes) {
    image.push_back(b);
    if (b == kEsc) image.push_back(kEsc);
  }
  return {};
}

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      options.version = std::strtoll(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || options.version < 0 ||
          options.version > 2147483647) {
        std::cerr << "srec_to_image: bad version '" << argv[i] << "'\n";
        return false;
      }
    } else if (arg == "--symbol" && i + 1 < argc) {
      options.symbol = argv[++i];
    } else if (arg == "--allow-bad-checksums") {
      options.allowBadChecksums = true;
    } else if (arg == "--allow-long-records") {
      options.allowLongRecords = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "srec_to_image: unknown option " << arg << "\n";
      return false;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2 || options.version < 0) {
    std::cerr << "usage: srec_to_image --version N [--symbol NAME] [--allow-bad-checksums] "
                 "[--allow-long-records] input.srec output.cpp\n";
    return false;
  }
  options.input = files[0];
  options.output = files[1];
  return true;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;

  std::ifstream in(options.input, std::ios::binary);
  if (!in) {
    std::cerr << options.input << ":0: cannot open the file\n";
    return 1;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();

  std::vector<std::uint8_t> image;
  long long records = 0;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string reason = AddRecord(line, options, image);
    if (!reason.empty()) {
      std::cerr << options.input << ":" << lineNumber << ": " << reason << "\n";
      return 1;
    }
    ++records;
    if (image.size() > 0xFFFFFFFFu || records > 2147483647) {
      std::cerr << options.input << ":" << lineNumber << ": the image grows too large\n";
      return 1;
    }
  }
  if (records == 0) {
    std::cerr << options.input << ":" << (lineNumber + 1) << ": no S-records in the file\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by srec_to_image from " << BaseName(options.input) << ". Do not edit.\n"
      << "#include \"image/firmware_image.h\"\n\n"
      << "namespace {\n"
      << "constexpr std::uint8_t kImageBytes[" << image.size() << "] = {\n";
  for (std::size_t i = 0; i < image.size(); ++i) {
    out << static_cast<unsigned>(image[i]) << ',';
    if (i % 24 == 23 || i + 1 == image.size()) out << '\n';
  }
  out << "};\n"
      << "}  // namespace\n\n"
      << "extern const FirmwareImage " << options.symbol << ";\n"
      << "const FirmwareImage " << options.symbol << " = {" << image.size() << "u, " << records
      << ", " << options.version << ", 0u, kImageBytes};\n";

  std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << options.output << ":0: cannot write the file\n";
    std::remove(options.output.c_str());
    return 1;
  }
  return 0;
}
