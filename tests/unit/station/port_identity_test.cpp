// Fixed ports given to one station: one device under two names is refused, naming both.
#include "cli/station/port_identity.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station_fixtures.h"

namespace cli::station {
namespace {

using stationtest::PseudoTerminal;
using stationtest::TemporaryFolder;

// One device gets three spellings here: its own path, that path with a doubled slash, and a
// symlink in another folder. No two of these strings are equal, so a match has to come from the
// device behind each name. Port b is the distinct one.
TEST(SamePort, OneDeviceUnderTwoNamesIsFound) {
  PseudoTerminal a;
  PseudoTerminal b;
  TemporaryFolder folder;
  ASSERT_FALSE(a.Path().empty());
  const std::string number = a.Path().substr(a.Path().rfind('/') + 1);
  const std::string byId = folder / "usb-QVARD_Q57TM3-if00-port0";
  ASSERT_EQ(symlink(a.Path().c_str(), byId.c_str()), 0);

  struct Case {
    std::vector<std::string> ports;
    std::string first, second;  // empty: none
  };
  // The pair comes back in the order and the spelling given: for b, byId, a it is byId and a, with
  // b passed over. The same path given twice is a pair too.
  const Case cases[] = {
      {{a.Path(), b.Path()}, "", ""},
      {{a.Path(), b.Path(), "/dev/pts//" + number}, a.Path(), "/dev/pts//" + number},
      {{b.Path(), byId, a.Path()}, byId, a.Path()},
      {{a.Path(), a.Path()}, a.Path(), a.Path()},
      // Left to the caller's own checks: what is missing or no device.
      {{folder / "missing", folder / "missing", folder.Path(), folder.Path()}, "", ""},
  };
  for (const Case& c : cases) {
    const auto same = FindSamePort(c.ports);
    EXPECT_EQ(same ? same->first : "", c.first) << testing::PrintToString(c.ports);
    EXPECT_EQ(same ? same->second : "", c.second) << testing::PrintToString(c.ports);
  }

  const std::vector<std::string> twice{a.Path(), byId};
  const std::string english = SamePortError(twice, Language::kEnglish);
  // The expected text stops after the major number, because the minor depends on which
  // pseudo-terminal the system handed out.
  EXPECT_NE(english.find(a.Path() + " and " + byId + " are the same port (device 136:"),
            std::string::npos)
      << english;
  const std::string japanese = SamePortError(twice, Language::kJapanese);
  EXPECT_NE(japanese.find(a.Path() + " と " + byId + " は同じポートです"), std::string::npos)
      << japanese;
  // Two distinct devices give an empty text, meaning no error.
  EXPECT_EQ(SamePortError({a.Path(), b.Path()}, Language::kEnglish), "");
}

}  // namespace
}  // namespace cli::station
