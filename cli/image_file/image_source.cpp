/*
 * Keeps one record of the image in use and answers questions about it. SetActiveImage replaces
 * image, version and origin together, drops the cached hash and tells the run, so the front end
 * and the run stay on the same image. ForEachLineAsSent takes its image as an argument and leaves
 * this record alone.
 */
#include "cli/image_file/image_source.h"

#include <cstdio>

#include "digest/evp_sha256.h"
#include "image/image_reader.h"
#include "image/record_line.h"
#include "run/run.h"

namespace {

struct ActiveImageState {
  const FirmwareImage* image = &kEmbeddedFirmwareImage;
  std::optional<int> version = kEmbeddedFirmwareImage.version;
  std::string origin = "built-in";
  std::optional<std::string> sha256;  // computed on first use
};

ActiveImageState& State() {
  static ActiveImageState state;
  return state;
}

// The remainder is padded to two digits: 105 gives "1.05", where "1.5" could be read as 150.
std::string VersionText(int version) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
  return text;
}

std::string LinesSha256(const FirmwareImage& image) {
  digest::Sha256 hash;
  ForEachLineAsSent(image, [&hash](const std::uint8_t* line, int count) {
    hash.Update(line, static_cast<std::size_t>(count));
  });
  return hash.FinishHex();
}

}  // namespace

const FirmwareImage& ActiveImage() {
  return *State().image;
}

void ForEachLineAsSent(const FirmwareImage& image,
                       const std::function<void(const std::uint8_t* line, int count)>& take) {
  // The reader is one module-level instance: its state is kept aside meanwhile.
  const ImageReader saved = gImageReader;
  if (OpenImage(&image) == RECORD_OK) {
    std::uint8_t record[RECORD_BUFFER_SIZE];
    char line[RECORD_BUFFER_SIZE];
    for (;;) {
      std::int32_t length = 0;
      const int result = ReadRecord(record, &length);
      if (result != RECORD_OK && result != RECORD_LAST) break;
      const std::uint8_t* toSend = nullptr;
      const int count = FormRecordLine(record, length, gImageReader.framing, line, &toSend);
      // The last record's line is handed over before the loop ends, so totals and hash include it.
      take(toSend, count);
      if (result == RECORD_LAST) break;
    }
    CloseImage();
  }
  gImageReader = saved;
}

std::string ActiveImageSha256() {
  ActiveImageState& state = State();
  if (!state.sha256) state.sha256 = LinesSha256(*state.image);
  return *state.sha256;
}

std::optional<int> ActiveImageVersion() {
  return State().version;
}

std::string ActiveImageVersionText() {
  const auto version = State().version;
  return version ? VersionText(*version) : "unknown";
}

const std::string& ActiveImageOrigin() {
  return State().origin;
}

std::string FormatWithImageVersion(const char* format, const char* productName) {
  std::string pattern = format;
  const auto version = State().version;
  const std::size_t at = pattern.find("%d.%02d");
  // A known version fills both number fields; a format without "%d.%02d" also goes this way, as
  // snprintf ignores surplus arguments.
  if (version || at == std::string::npos) {
    const int value = version.value_or(0);
    const int size = std::snprintf(nullptr, 0, format, productName, value / 100, value % 100);
    // The first snprintf only measures; the second gets size + 1 because it also writes the
    // terminating null, over the string's own.
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, productName, value / 100, value % 100);
    return text;
  }
  // "%d.%02d" is 7 characters long; one "%s" takes its place, so the calls below pass a single
  // text after the name.
  pattern.replace(at, 7, "%s");
  const std::string unknown = ActiveImageVersionText();
  const int size = std::snprintf(nullptr, 0, pattern.c_str(), productName, unknown.c_str());
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern.c_str(), productName, unknown.c_str());
  return text;
}

void SetActiveImage(const FirmwareImage* image, std::optional<int> version, std::string origin) {
  ActiveImageState& state = State();
  state.image = image;
  state.version = version;
  state.origin = std::move(origin);
  // The cached hash belongs to the previous image; kept, it would be reported for the new one.
  state.sha256.reset();
  SetRunImage(image);
}
