#include "digest/evp_sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// Published test vectors, through the wrapper (FIPS 180-2 examples and the NIST short and long
// messages).
TEST(Sha256, KnownVectors) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(digest::Sha256Hex(v.message), v.digest) << "message of " << v.message.size();
  }
}

// Padding crosses a block boundary at 56 bytes; feeding in odd pieces must not change the digest.
TEST(Sha256, PiecewiseUpdatesMatchOneShotAtEveryLengthAroundTheBlock) {
  for (std::size_t length = 50; length <= 130; ++length) {
    std::string message(length, '\0');
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<char>(i * 7 + 3);
    digest::Sha256 pieces;
    for (std::size_t at = 0; at < length; at += 13) {
      pieces.Update(std::string_view(message).substr(at, 13));
    }
    EXPECT_EQ(pieces.FinishHex(), digest::Sha256Hex(message)) << "length " << length;
  }
}

// The report finishes a copy of the running digest while the device goes on hashing lines.
TEST(Sha256, FinishedCopyLeavesTheOriginalRunning) {
  digest::Sha256 running;
  running.Update("abc");
  digest::Sha256 copy = running;
  EXPECT_EQ(copy.FinishHex(), digest::Sha256Hex("abc"));
  running.Update("def");
  digest::Sha256 assigned;
  assigned = running;
  EXPECT_EQ(assigned.FinishHex(), digest::Sha256Hex("abcdef"));
  EXPECT_EQ(running.FinishHex(), digest::Sha256Hex("abcdef"));
}

}  // namespace
