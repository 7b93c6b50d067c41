// The stand-in generator is deterministic: run again, it writes the committed file byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GenStandinSrecTest, ReproducesTheCommittedFile) {
  const std::string out = ::testing::TempDir() + "standin_regenerated.srec";
  const std::string command = std::string("\"") + Q57_TEST_GEN_STANDIN + "\" \"" + out + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string made = ReadFile(out);
  const std::string committed = ReadFile(Q57_TEST_STANDIN_SREC);
  // ReadFile gives an empty string for a file it cannot open, so two missing files would compare
  // equal; the fixed size rules that out.
  EXPECT_EQ(made.size(), 521702u);
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message, not two texts of half
  // a megabyte.
  EXPECT_TRUE(made == committed) << "the generator no longer writes image/firmware.srec";
  std::remove(out.c_str());
}

}  // namespace
