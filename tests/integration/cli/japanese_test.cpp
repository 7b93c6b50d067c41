// The front end under a Japanese locale: every text it prints is Japanese (help, argument errors,
// warnings, the interruption's line), in the locale's own encoding; a locale whose encoding cannot
// carry Japanese gets English, never bytes of another encoding. The ja_JP.eucJP and ja_JP.SJIS
// locales need not be installed: their names say the encoding.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

// `utf8` in `codeset`, with glibc's converters.
std::string Encode(const std::string& utf8, const char* codeset) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter for " + std::string(codeset) + ")";
  std::string in = utf8;
  std::string out(in.size() * 4, '\0');
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const std::size_t done = iconv(cd, &from, &fromLeft, &to, &toLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "(cannot convert)";
  out.resize(out.size() - toLeft);
  return out;
}

bool AllAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

TEST(CliJapanese, ArgumentErrorsHelpAndWarnings) {
  CliResult r = RunProgram({kCli, "--fast", "/a"}, 10, kJapanese);
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, "不明なオプション '--fast'")) << Describe(r);
  EXPECT_TRUE(Has(r.err, "使い方は '" + kCli + " --help' で表示できます。")) << Describe(r);

  r = RunProgram({kCli, "--log", "a", "--log", "b", "/a"}, 10, kJapanese);
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, "'--log' が2回以上指定されています")) << Describe(r);

  r = RunProgram({kCli, "--help"}, 10, kJapanese);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  for (const char* text : {"使い方:", "オプション:", "終了ステータス:",
                           "組み込みのファームウェアイメージ", "--image-version X.YY"}) {
    EXPECT_TRUE(Has(r.out, text)) << text << "\n" << r.out;
  }
  EXPECT_FALSE(Has(r.out, "Usage:")) << r.out;
  EXPECT_FALSE(Has(r.out, "Exit status:")) << r.out;

  r = RunProgram({kCli, "/dev/null"}, 30, kJapanese);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(
      Has(r.err, "警告: /dev/null はシリアルデバイスではありません。ポート 1 は開けません。"))
      << Describe(r);
}

struct EncodingCase {
  const char* name;
  Locale locale;
  const char* codeset;  // the bytes expected; nullptr: English
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.name;
}

class CliEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CliEncoding, JapaneseComesInTheLocalesEncodingOrNotAtAll) {
  const EncodingCase& c = GetParam();
  const std::string absent = TempPath("absent-port");

  const CliResult r = RunProgram({kCli, absent}, 30, c.locale);

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  const std::string noTarget = "ダウンロード対象が検出できませんでした。";
  const std::string warning = " はシリアルデバイスではありません。";
  if (c.codeset == nullptr) {
    EXPECT_TRUE(AllAscii(r.out) && AllAscii(r.err)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "No download target was found")) << Describe(r);
    return;
  }
  EXPECT_TRUE(Has(r.out, Encode(noTarget, c.codeset))) << Describe(r);
  EXPECT_TRUE(Has(r.out, Encode("ポート 1/1 を試行中: ", c.codeset))) << Describe(r);
  EXPECT_TRUE(Has(r.err, Encode(warning, c.codeset))) << Describe(r);
  if (std::string(c.codeset) != "UTF-8") {
    EXPECT_FALSE(Has(r.out, noTarget)) << "UTF-8 bytes under " << c.name;
    EXPECT_FALSE(Has(r.err, warning)) << "UTF-8 bytes under " << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CliEncoding,
    ::testing::Values(
        EncodingCase{"Utf8", {"LANG=ja_JP.UTF-8"}, "UTF-8"},
        EncodingCase{"Utf8LowerCase", {"LC_ALL=ja_JP.utf8"}, "UTF-8"},
        EncodingCase{"EucJp", {"LANG=ja_JP.eucJP"}, "EUC-JP"},
        // The language follows the locale for messages, the bytes the one for
        // characters (LC_CTYPE), as with gettext.
        EncodingCase{
            "EucJpCharacters", {"LC_CTYPE=ja_JP.EUC-JP", "LC_MESSAGES=ja_JP.UTF-8"}, "EUC-JP"},
        EncodingCase{"AsciiCharacters", {"LC_CTYPE=C", "LC_MESSAGES=ja_JP.UTF-8"}, nullptr},
        EncodingCase{"ShiftJis", {"LANG=ja_JP.SJIS"}, "SHIFT_JIS"},
        EncodingCase{"NoJapaneseInLatin1", {"LANG=ja_JP.ISO-8859-1"}, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// A name without an encoding means the locale's default one: the system's, when it knows the
// locale; English when it does not.
TEST(CliEncodingDefault, ALocaleWithoutACodesetTakesTheSystemsOrEnglish) {
  const locale_t known = newlocale(LC_CTYPE_MASK, "ja_JP", static_cast<locale_t>(nullptr));
  std::string codeset;
  if (known != static_cast<locale_t>(nullptr)) {
    codeset = nl_langinfo_l(CODESET, known);
    freelocale(known);
  }

  const CliResult r = RunProgram({kCli, TempPath("absent-port")}, 30, {"LANG=ja_JP"});

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  if (codeset.empty()) {
    EXPECT_TRUE(AllAscii(r.out) && AllAscii(r.err)) << Describe(r);
  } else {
    EXPECT_TRUE(Has(r.out, Encode("ダウンロード対象が検出できませんでした。", codeset.c_str())))
        << codeset << "\n"
        << Describe(r);
  }
}

struct InterruptCase {
  const char* name;
  Locale locale;
  const char* codeset;
};

class CliJapaneseInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// The line the interruption leaves, written from the signal handler, in the locale's encoding.
TEST_P(CliJapaneseInterrupt, SaysWhatTheDeviceHoldsInJapanese) {
  const InterruptCase& c = GetParam();
  Simulator device({"--pace"});
  ASSERT_TRUE(device.started()) << device.log();

  Program cli({kCli, device.pty()}, false, c.locale);
  ASSERT_TRUE(cli.WaitForOutput("]   3%", 60)) << device.log();
  cli.Signal(SIGINT);
  const CliResult r = cli.Finish(10);

  ASSERT_EQ(r.exitCode, 130) << Describe(r);
  const std::string line = Encode(
      "ダウンロードを中断しました (SIGINT): ポートを閉じました。デバイスのファームウェアイメージ"
      "は不完全です。使う前にもう一度ダウンロードしてください。\n",
      c.codeset);
  ASSERT_GT(r.out.size(), line.size()) << Describe(r);
  EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(Locales, CliJapaneseInterrupt,
                         ::testing::Values(InterruptCase{"Utf8", {"LANG=ja_JP.UTF-8"}, "UTF-8"},
                                           InterruptCase{"EucJp", {"LANG=ja_JP.eucJP"}, "EUC-JP"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cli_test
