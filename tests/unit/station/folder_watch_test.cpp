// A real folder of links to pseudo-terminals, changed as udev, `ln -sf` and `mv` change one: what
// the watch reports, and the slots the table makes of it.
#include "cli/station/folder_watch.h"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/station/port_identity.h"
#include "cli/station/slot_table.h"
#include "station_fixtures.h"

extern char** environ;

namespace cli::station {
namespace {

using stationtest::PseudoTerminal;
using stationtest::TemporaryFolder;
using Lines = std::vector<std::string>;

class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    ASSERT_FALSE(portA_.Path().empty());
    ASSERT_FALSE(portB_.Path().empty());
    Link(portA_.Path(), "link");
    ASSERT_EQ(watch_.Open(folder_.Path()), "");
    for (const std::string& name : watch_.Entries()) table_.Added(name, Target(name));
  }

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (folder_ / name).c_str()), 0) << name;
  }
  void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
  }
  EntryTarget Target(const std::string& name) const { return TargetOf(watch_.PathOf(name)); }
  dev_t DeviceOf(const PseudoTerminal& port) const {
    struct stat info {};
    stat(port.Path().c_str(), &info);
    return info.st_rdev;
  }

  // What the watch reports now (the events of the calls made are queued when they return); the
  // table takes it as the station would.
  Lines Events(bool withRenames = true) {
    Lines lines;
    EXPECT_TRUE(watch_.Read(Recording(&lines, withRenames)));
    return lines;
  }
  // What the watch reports when an entry moved away has waited long enough for a second half.
  Lines Settled() {
    Lines lines;
    watch_.Settle(Recording(&lines, true));
    return lines;
  }
  FolderWatch::Handlers Recording(Lines* out, bool withRenames) {
    Lines& lines = *out;
    FolderWatch::Handlers handlers{[&](const std::string& name) {
                                     lines.push_back("added " + name);
                                     table_.Added(name, Target(name));
                                   },
                                   [&](const std::string& name) {
                                     lines.push_back("removed " + name);
                                     table_.Removed(name);
                                   },
                                   nullptr, nullptr};
    if (withRenames) {
      handlers.renamed = [&](const std::string& from, const std::string& to) {
        lines.push_back("renamed " + from + " " + to);
        table_.Renamed(from, to, Target(to));
      };
      handlers.replaced = [&](const std::string& name) {
        lines.push_back("replaced " + name);
        table_.Added(name, Target(name));
      };
    }
    return handlers;
  }

  TemporaryFolder folder_;
  TemporaryFolder outside_;
  PseudoTerminal portA_;
  PseudoTerminal portB_;
  FolderWatch watch_;
  SlotTable table_;
};

TEST_F(WatchedFolder, LinkReplacedByRenameIsOneSlotWithTheNewUnit) {
  ASSERT_EQ(table_.HolderOf(DeviceOf(portA_)), "link");

  // What `ln -sf` does: a temporary name, renamed over the link.
  Link(portB_.Path(), "CuAbC1");
  Move(folder_ / "CuAbC1", folder_ / "link");
  EXPECT_EQ(Events(), (Lines{"added CuAbC1", "renamed CuAbC1 link"}));
  EXPECT_EQ(table_.Names(), Lines{"link"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portB_)), "link");
  EXPECT_FALSE(table_.HolderOf(DeviceOf(portA_)));

  // And `ln -sf` itself, back to the first port, then to the same port again.
  for (int i = 0; i < 2; ++i) {
    pid_t pid = 0;
    const std::string target = portA_.Path();
    const std::string link = folder_ / "link";
    const char* argv[] = {"ln", "-sf", target.c_str(), link.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "ln", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    Events();
    EXPECT_EQ(table_.Names(), Lines{"link"}) << "run " << i;
    EXPECT_EQ(table_.HolderOf(DeviceOf(portA_)), "link") << "run " << i;
  }
}

TEST_F(WatchedFolder, RenamesWithinAndAcrossTheFolder) {
  Move(folder_ / "link", folder_ / "renamed");
  EXPECT_EQ(Events(), Lines{"renamed link renamed"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portA_)), "renamed");

  // Over an entry that is there: no removal is reported for the one replaced.
  Link(portB_.Path(), "other");
  Move(folder_ / "other", folder_ / "renamed");
  EXPECT_EQ(Events(), (Lines{"added other", "renamed other renamed"}));
  EXPECT_EQ(watch_.Entries(), Lines{"renamed"});
  EXPECT_EQ(table_.Names(), Lines{"renamed"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portB_)), "renamed");

  // Out of the folder and into it: a removal and an arrival. The move away is the first half of
  // a rename until the second may have come: settled, or followed by any other event, a removal.
  Move(folder_ / "renamed", outside_ / "away");
  EXPECT_EQ(Events(), Lines{});
  EXPECT_TRUE(watch_.AwaitsMove());
  EXPECT_EQ(Settled(), Lines{"removed renamed"});
  EXPECT_FALSE(watch_.AwaitsMove());
  EXPECT_EQ(Settled(), Lines{});
  Move(outside_ / "away", folder_ / "back");
  EXPECT_EQ(Events(), Lines{"added back"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portB_)), "back");
  Move(folder_ / "back", outside_ / "away");
  Move(outside_ / "away", folder_ / "back");
  EXPECT_EQ(Events(), (Lines{"removed back", "added back"}));
  EXPECT_FALSE(watch_.AwaitsMove());

  // Over an entry from outside or from a hidden name (as udev makes its links): made again in
  // place, leading elsewhere now.
  ASSERT_EQ(symlink(portA_.Path().c_str(), (outside_ / "in").c_str()), 0);
  Move(outside_ / "in", folder_ / "back");
  EXPECT_EQ(Events(), Lines{"replaced back"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portA_)), "back");
  Link(portB_.Path(), ".udev-tmp");
  Move(folder_ / ".udev-tmp", folder_ / "back");
  EXPECT_EQ(Events(), Lines{"replaced back"});
  EXPECT_EQ(table_.HolderOf(DeviceOf(portB_)), "back");

  // To a hidden name: gone from the folder's slots.
  Move(folder_ / "back", folder_ / ".hidden");
  EXPECT_EQ(Events(), Lines{"removed back"});
  EXPECT_EQ(watch_.Entries(), Lines{});
}

// A station that does not ask for renames hears them as before: the old name removed, a new one
// added, a replaced one not at all.
TEST_F(WatchedFolder, WithoutRenameHandlersAsBefore) {
  Link(portB_.Path(), "CuAbC1");
  Move(folder_ / "CuAbC1", folder_ / "link");
  Move(folder_ / "link", folder_ / "renamed");
  EXPECT_EQ(Events(false),
            (Lines{"added CuAbC1", "removed CuAbC1", "removed link", "added renamed"}));
}

TEST_F(WatchedFolder, TargetsAreJudgedThroughLinks) {
  EXPECT_EQ(Target("link"), EntryTarget::SerialPort(DeviceOf(portA_)));
  FILE* file = std::fopen((folder_ / "file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(Target("file"), EntryTarget::NotASerialPort());
  Link("/dev/null", "null");
  EXPECT_EQ(Target("null"), EntryTarget::NotASerialPort());
  Link(folder_ / "nowhere", "dangling");
  EXPECT_EQ(Target("dangling"), EntryTarget::CannotStat());
}

}  // namespace
}  // namespace cli::station
