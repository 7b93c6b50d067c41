#include "cli/image_file/image_file.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "cli/image_file/image_source.h"
#include "srec/srec_file.h"

namespace {

// The image read from the file; the run reads it in place until the process ends.
std::vector<std::uint8_t> gFileBytes;
FirmwareImage gFileImage{};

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

std::string UseImageFile(const std::string& path, std::optional<int> version) {
  srec::Conversion conversion = srec::ConvertFile(path);
  if (conversion.fault) return srec::Describe(path, *conversion.fault);
  gFileBytes = std::move(conversion.image.bytes);
  gFileImage =
      FirmwareImage{static_cast<std::uint32_t>(gFileBytes.size()), conversion.image.recordCount,
                    version.value_or(0), 0u, gFileBytes.data()};
  SetActiveImage(&gFileImage, version, path);
  return {};
}
