// SHA-256 (FIPS 180-4), enough for the simulator's report: incremental update, hex digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace q57sim {

class Sha256 {
 public:
  Sha256();
  void Update(const std::uint8_t* data, std::size_t size);
  void Update(std::string_view text) {
    Update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Ends the message; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> Finish();
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t totalBytes_ = 0;
};

std::string Sha256Hex(std::string_view data);
std::string ToHex(const std::uint8_t* data, std::size_t size);

}  // namespace q57sim
