/*
 * Reads the image record by record, feeds each formed line to SHA-256 and keeps a running byte
 * total. Every early return hands back what was gathered so far with an empty sha256.
 */
#include "cli/image_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "image/image_reader.h"
#include "image/record_line.h"

namespace cli {

ImageDigest DigestImage(const FirmwareImage& image) {
  ImageDigest digest;
  digest.recordsTotal = image.recordCount;
  digest.bytesAfter.push_back(0);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return digest;

  bool complete = false;
  if (OpenImage(&image) == RECORD_OK) {
    std::uint8_t record[RECORD_BUFFER_SIZE];
    char line[RECORD_BUFFER_SIZE];
    for (;;) {
      std::int32_t length = 0;
      const int result = ReadRecord(record, &length);
      if (result != RECORD_OK && result != RECORD_LAST) break;
      const std::uint8_t* toSend = nullptr;
      const int count = FormRecordLine(record, length, gImageReader.framing, line, &toSend);
      if (count > 0) EVP_DigestUpdate(context.get(), toSend, static_cast<std::size_t>(count));
      // Adds one entry per record: lines of 10 and 12 bytes give 0, 10, 22.
      digest.bytesAfter.push_back(digest.bytesAfter.back() + static_cast<std::uint64_t>(count));
      // Checked after hashing, because RECORD_LAST comes with a record of its own.
      if (result == RECORD_LAST) {
        complete = true;
        break;
      }
    }
    CloseImage();
  }
  MarkImageClosed();
  // A hash of part of the image would pass for a whole one, so none is given.
  if (!complete) return digest;

  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLength = 0;
  if (EVP_DigestFinal_ex(context.get(), hash, &hashLength) != 1) return digest;
  // Two digits and the terminator; byte 10 becomes "0a".
  char hex[3];
  for (unsigned int i = 0; i < hashLength; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", hash[i]);
    digest.sha256 += hex;
  }
  return digest;
}

}  // namespace cli
