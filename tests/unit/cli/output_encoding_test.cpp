// The converter behind stdout and stderr under a locale that is not UTF-8: the bytes glibc's
// iconv makes of the whole text, however the text is cut into writes.
#include "cli/encoding/output_encoding.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

std::string Iconv(const std::string& utf8, const char* codeset) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  std::string in = utf8;
  std::string out(in.size() * 4, '\0');
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  iconv(cd, &from, &fromLeft, &to, &toLeft);
  iconv_close(cd);
  out.resize(out.size() - toLeft);
  return out;
}

const std::string kText = "ダウンロード終了しました: 42%完了 (ポート 2/4)\n";

TEST(Utf8Converter, GivesTheSameBytesWhereverTheWritesAreCut) {
  for (const char* codeset : {"EUC-JP", "SHIFT_JIS"}) {
    const std::string expected = Iconv(kText, codeset);
    ASSERT_FALSE(expected.empty());
    for (std::size_t cut = 0; cut <= kText.size(); ++cut) {
      Utf8Converter converter(codeset);
      ASSERT_TRUE(converter.Usable());
      std::string out = converter.Convert(kText.data(), cut);
      out += converter.Convert(kText.data() + cut, kText.size() - cut);
      EXPECT_EQ(out, expected) << codeset << " cut at " << cut;
    }
  }
}

TEST(Utf8Converter, WhatTheEncodingLacksBecomesAQuestionMark) {
  Utf8Converter converter("EUC-JP");
  // An emoji EUC-JP has no place for, and a byte that starts no UTF-8 character.
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "b\xFF"
      "c";
  const std::string out = converter.Convert(text.data(), text.size());
  EXPECT_EQ(out.front(), 'a');
  EXPECT_EQ(out.back(), 'c');
  EXPECT_NE(out.find('b'), std::string::npos);
  for (const char c : out) EXPECT_GE(static_cast<signed char>(c), 0) << out;
}

TEST(Utf8Converter, AnUnknownEncodingIsNotUsable) {
  EXPECT_FALSE(Utf8Converter("NO-SUCH-ENCODING").Usable());
}

}  // namespace
}  // namespace cli
