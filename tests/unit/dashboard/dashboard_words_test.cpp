// The dashboard's address on the command line, the Host a request may give, and the page's
// language from the browser's Accept-Language, as tables of cases.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "cli/dashboard/dashboard_texts.h"
#include "cli/dashboard/host_check.h"
#include "cli/dashboard/http_listener.h"

namespace {

using cli::Language;
using cli::dashboard::ListenAddress;
using cli::dashboard::PageLanguage;
using cli::dashboard::ParseListenAddress;

// Each test feeds a table of inputs to one dashboard function and compares the answer row by row,
// streaming the input so that a failure names its row. Rows do not depend on each other, so a new
// case is one more line. The address and Host tables mix accepted spellings with near misses that
// differ by a character or two. The last test has no input table: it walks the JSON of page texts
// and checks that its sections refer to each other without gaps.
TEST(ListenAddress, TakesPortAloneOrWithItsAddress) {
  struct Case {
    const char* given;
    const char* host;  // nullptr: refused
    const char* port;
  };
  const Case cases[] = {
      {"8057", "127.0.0.1", "8057"},
      {"0", "127.0.0.1", "0"},
      {"0.0.0.0:8057", "0.0.0.0", "8057"},
      {"localhost:80", "localhost", "80"},
      {"[::1]:8057", "::1", "8057"},
      {"[::]:65535", "::", "65535"},
      {"::1:8057", nullptr, nullptr},  // an IPv6 address goes in brackets
      {"[::1]8057", nullptr, nullptr},
      {"127.0.0.1:", nullptr, nullptr},
      {":8057", nullptr, nullptr},
      {"127.0.0.1:65536", nullptr, nullptr},
      {"127.0.0.1:80x", nullptr, nullptr},
      {"-1", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh address for each row keeps a host or port parsed earlier from satisfying a later
    // row.
    ListenAddress address;
    const std::string error = ParseListenAddress(c.given, &address);
    // A refused row checks the message alone; what the address holds after an error is left open.
    if (c.host == nullptr) {
      EXPECT_NE(error, "") << c.given;
      EXPECT_NE(error.find("[ADDR:]PORT"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(error, "") << c.given;
    EXPECT_EQ(address.host, c.host) << c.given;
    EXPECT_EQ(address.port, c.port) << c.given;
  }
}

TEST(HostCheck, OnlyTheStationsOwnNames) {
  using cli::dashboard::CheckHost;
  using cli::dashboard::HostVerdict;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.168.7.20", &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fd00::57", &v6.sin6_addr);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.168.7.20", &mapped.sin6_addr);
  // Capitals and a final dot are put here on purpose: the row "bench7.line" has to match
  // "Bench7.Line.", so both sides are compared without case or trailing dot.
  const std::vector<std::string> names = {"line-pc", "Bench7.Line."};
  struct Case {
    const char* host;
    const sockaddr* local;
    // kOther is a well-formed host that is not the station's; kMalformed is text that does not
    // parse as a host with an optional port.
    HostVerdict verdict;
  };
  const auto* four = reinterpret_cast<const sockaddr*>(&v4);
  const auto* six = reinterpret_cast<const sockaddr*>(&v6);
  const auto* both = reinterpret_cast<const sockaddr*>(&mapped);
  // A port must be a valid number but need not match anything, as "LINE-PC.:80" shows. IPv6
  // addresses are compared by value: [fd00:0:0::57] equals fd00::57.
  const Case cases[] = {
      {"192.168.7.20", four, HostVerdict::kOurs},
      {"192.168.7.20:8057", four, HostVerdict::kOurs},
      {"192.168.7.20:8057", both, HostVerdict::kOurs},  // a dual-stack socket
      {"192.168.7.21:8057", four, HostVerdict::kOther},
      {"localhost:8057", four, HostVerdict::kOurs},
      {"LOCALHOST.", four, HostVerdict::kOurs},
      {"line-pc", four, HostVerdict::kOurs},
      {"LINE-PC.:80", four, HostVerdict::kOurs},
      {"bench7.line", four, HostVerdict::kOurs},
      {"line-pc.rebind.example", four, HostVerdict::kOther},
      {"rebind.example:8057", four, HostVerdict::kOther},
      {"localhost.rebind.example", four, HostVerdict::kOther},
      {"[fd00::57]:8057", six, HostVerdict::kOurs},
      {"[fd00:0:0::57]", six, HostVerdict::kOurs},
      {"[fd00::58]:8057", six, HostVerdict::kOther},
      {"[fd00::57]:8057", four, HostVerdict::kOther},
      {"192.168.7.20", six, HostVerdict::kOther},
      {"fd00::57", six, HostVerdict::kMalformed},  // an IPv6 address goes in brackets
      {"[fd00::57", six, HostVerdict::kMalformed},
      {"[fd00::57]8057", six, HostVerdict::kMalformed},
      {"[line-pc]", four, HostVerdict::kMalformed},
      {"line-pc:", four, HostVerdict::kMalformed},
      {"line-pc:65536", four, HostVerdict::kMalformed},
      {"line-pc:80x", four, HostVerdict::kMalformed},
      {"", four, HostVerdict::kMalformed},
      {"line pc", four, HostVerdict::kMalformed},
      {"line-pc/x", four, HostVerdict::kMalformed},
      {"user@line-pc", four, HostVerdict::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckHost(c.host, c.local, names), c.verdict) << c.host;
  }
}

TEST(PageLanguage, FollowsTheBrowsersPreference) {
  struct Case {
    const char* header;
    Language language;
  };
  // An entry without q weighs 1, so "ja-JP, en-US;q=1" is a tie and the first listed wins.
  // Languages the page lacks are passed over, q=0 rules a language out, and English is the
  // fallback.
  const Case cases[] = {
      {nullptr, Language::kEnglish},
      {"", Language::kEnglish},
      {"ja", Language::kJapanese},
      {"ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7", Language::kJapanese},
      {"en-US,en;q=0.9,ja;q=0.8", Language::kEnglish},
      {"de-DE,de;q=0.9,ja;q=0.5", Language::kJapanese},  // of the two it has, ja is wanted
      {"de-DE,de;q=0.9", Language::kEnglish},
      {"JA", Language::kJapanese},
      {"jav", Language::kEnglish},  // Javanese is not Japanese
      {"ja;q=0", Language::kEnglish},
      {"en;q=0.5, ja;q=0.6", Language::kJapanese},
      {";;;,,q=", Language::kEnglish},
      {"ja, en", Language::kJapanese},  // equal weights: the first listed
      {"en, ja", Language::kEnglish},
      {"ja-JP, en-US;q=1", Language::kJapanese},
      {"en;q=0.5, ja;q=0.5", Language::kEnglish},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is not allowed, so the row without a header prints a
    // placeholder.
    EXPECT_EQ(PageLanguage(c.header), c.language) << (c.header ? c.header : "(none)");
  }
}

TEST(PageTexts, EveryStateAndFailureHasItsWordsInBothLanguages) {
  for (const Language language : {Language::kEnglish, Language::kJapanese}) {
    const nlohmann::json texts = cli::dashboard::PageTexts(language);
    for (const char* state : {"waiting", "identifying", "writing", "ok", "failed", "no-device",
                              "interrupted", "not-a-port", "empty", "unavailable", "alias"}) {
      // The empty default makes a missing state and an empty text fail the same check.
      EXPECT_FALSE(texts["states"].value(state, "").empty()) << state;
    }
    // Each code names an action, which must be a key of "actions", and needs a reason of its own:
    // "009" leads to "failed", so "actions" must contain "failed".
    for (const auto& [code, action] : texts["code_actions"].items()) {
      EXPECT_TRUE(texts["actions"].contains(action.get<std::string>())) << code;
      EXPECT_FALSE(texts["reasons"].value(code, "").empty()) << code;
    }
    // The loop above would pass on an empty table, so one known code is pinned.
    EXPECT_EQ(texts["code_actions"]["009"], "failed");
  }
  // The exact Japanese text shows that the language argument selects the words; English returned
  // for both would pass the checks above.
  EXPECT_EQ(cli::dashboard::PageTexts(Language::kJapanese)["reasons"]["009"],
            "デバイスがエラーを報告しました");
}

}  // namespace
