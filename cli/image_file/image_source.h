// The firmware image this process writes: the built-in one, or one read from a file (--image).
// The rest of the front end (help, prompt, status line, result log) asks here rather than
// reading kEmbeddedFirmwareImage, so that all of it names the image the run really sends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/firmware_image.h"

// The image the run sends.
const FirmwareImage& ActiveImage();

// Gives `take` each record line of `image` exactly as the run sends it, in order, up to the last
// record or the first one the reader refuses (where the run stops too). Walks the image with the
// run's own record reader and line former; the reader's state is saved and put back, so a call
// between two steps of a run is safe.
void ForEachLineAsSent(const FirmwareImage& image,
                       const std::function<void(const std::uint8_t* line, int count)>& take);

// SHA-256 (lower-case hex) of the record lines exactly as the run sends them to the device, CR LF
// included, one after another. For the built-in stand-in it equals `sha256sum image/firmware.srec`
// (that file is upper-case hex with CR LF line ends). For a file with LF line ends or lower-case
// digits it differs from the file's own hash: the device always receives upper case and CR LF.
// Computed on the first call (ForEachLineAsSent).
std::string ActiveImageSha256();

// The version times 100 (1.10 -> 110), or nothing when a file was given without --version.
std::optional<int> ActiveImageVersion();
// "1.10", or "unknown".
std::string ActiveImageVersionText();

// "built-in" or the path of the file given with --image.
const std::string& ActiveImageOrigin();

// `format` with the product name and the version filled in: a "%s" for the name, then "%d.%02d"
// for the version. An unknown version is written in place of "%d.%02d" as text.
std::string FormatWithImageVersion(const char* format, const char* productName);

// Makes `image` the active image and the run's (image/firmware_image.h's lifetime rules: it must
// stay valid for the rest of the process).
void SetActiveImage(const FirmwareImage* image, std::optional<int> version, std::string origin);
