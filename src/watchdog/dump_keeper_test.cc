#include "watchdog/dump_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dumps/busy_stacks.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"

namespace {

using dumps::RecognisedDump;

constexpr std::uint32_t kPid = 8032;

RecognisedDump Dump(std::string_view bytes, dumps::DumpEnd end = dumps::DumpEnd::kComplete) {
  RecognisedDump dump;
  dump.bytes = bytes;
  dump.end = end;
  return dump;
}

dumps::BreakCause Cause(std::uint32_t ordinal, bool withList) {
  dumps::BreakCause cause;
  cause.ordinal = ordinal;
  cause.usage = 97;
  cause.threshold = 70;
  cause.windowMs = 3000;
  if (withList) cause.busiest = BusiestList{kPid, 2000, {{0x1f7e, "dumps-busy", 19'960'000}}};
  return cause;
}

class DumpKeeperTest : public testing::Test {
 protected:
  DumpKeeper Keeper(std::int32_t keep = 50) {
    return DumpKeeper(platform, platform, platform, "dumps", keep, kPid);
  }
  // The files of the folder, by name.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : platform.folders["dumps"]) names.push_back(entry.first);
    return names;
  }
  platform::FakePlatform platform;
  const std::string_view jdk17 = dumps::testdata::Fixture("jdk17");
};

// A dump a break brought: its file, written under the temporary name and
// renamed, holds the header that names the break, then the dump exactly; the
// stacks of the threads listed before the break follow it on the output,
// under the file's name.
TEST_F(DumpKeeperTest, SavesTheDumpABreakBroughtAndPrintsTheStacks) {
  DumpKeeper keeper = Keeper();
  keeper.BreakSent(Cause(3, true), 1000);
  keeper.Took({}, true, 1100);
  keeper.Took({Dump(jdk17)}, false, 1200);
  const std::string name = "threaddump-20261215-092633.412-8032.txt";
  EXPECT_EQ(platform.EventsOf("write"),
            std::vector<std::string>{"dumps/." + name + ".tmp as " + name});
  const std::string header =
      dumps::DumpFileHeader(dumps::LocalTime{2026, 12, 15, 9, 26, 33, 412}, kPid, Cause(3, true));
  EXPECT_NE(header.find("# Break 3 of this run"), std::string::npos);
  EXPECT_EQ(platform.folders["dumps"][name], header + std::string(jdk17));
  EXPECT_EQ(platform.output, dumps::BusiestThreadStacks(jdk17, name, *Cause(3, true).busiest));
  EXPECT_NE(platform.output.find("\tat DumpFixture.spin(DumpFixture.java:13)\n"),
            std::string::npos);
  EXPECT_TRUE(platform.EventsOf("warn").empty());
}

// A dump that no break of the watchdog's led to (kill -3 by hand) is saved
// with a header that says so, and no stacks follow it; a dump cut short gets
// its note.
TEST_F(DumpKeeperTest, ADumpFromOutsideIsSavedWithoutStacksAndACutOneWithItsNote) {
  DumpKeeper keeper = Keeper();
  keeper.Took({Dump(jdk17.substr(0, 300), dumps::DumpEnd::kOutputEnded)}, false, 10);
  ASSERT_EQ(Names().size(), 1u);
  const std::string& text = platform.folders["dumps"][Names()[0]];
  EXPECT_NE(text.find("# No break of the watchdog's led to this dump"), std::string::npos);
  EXPECT_NE(text.find(std::string(jdk17.substr(0, 300))), std::string::npos);
  EXPECT_NE(text.find("# The dump was cut short here"), std::string::npos);
  EXPECT_EQ(platform.output, "");
}

// Which break a dump belongs to is settled when it begins: a break that goes
// out while a dump is collected belongs to the next one.
TEST_F(DumpKeeperTest, EachDumpBelongsToTheLastBreakBeforeItBegan) {
  DumpKeeper keeper = Keeper();
  keeper.BreakSent(Cause(1, false), 0);
  keeper.Took({}, true, 50);
  keeper.BreakSent(Cause(2, false), 1000);
  // The first ends as the second begins; then a third with no break before.
  keeper.Took({Dump(jdk17)}, true, 1050);
  keeper.Took({Dump(jdk17), Dump(jdk17)}, false, 2000);
  std::vector<std::string> breaks;
  for (const std::string& name : Names()) {
    const std::string& text = platform.folders["dumps"][name];
    breaks.push_back(text.substr(text.find('\n', text.find('\n') + 1) + 1, 9));
  }
  EXPECT_EQ(breaks, (std::vector<std::string>{"# Break 1", "# Break 2", "# No brea"}));
}

// After each new file the oldest dumps beyond KEEP go, by the time in their
// names; no other file is touched. KEEP 0 keeps all.
TEST_F(DumpKeeperTest, KeepsTheNewestDumpsAndTouchesNoOtherFile) {
  auto& folder = platform.folders["dumps"];
  for (const char* name :
       {"threaddump-20261215-092633.411-8032.txt", "threaddump-20250101-000000.000-99.txt",
        "threaddump-20261215-092633.411-7.txt", "notes.txt", "threaddump-latest.txt",
        ".threaddump-20200101-000000.000-1.txt.tmp"})
    folder[name] = "x";
  DumpKeeper keeper = Keeper(2);
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/threaddump-20250101-000000.000-99.txt",
                                      "dumps/threaddump-20261215-092633.411-7.txt"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         ".threaddump-20200101-000000.000-1.txt.tmp", "notes.txt",
                         "threaddump-20261215-092633.411-8032.txt",
                         "threaddump-20261215-092633.412-8032.txt", "threaddump-latest.txt"}));
  for (const std::int32_t keep : {0, -1}) {
    platform::FakePlatform all;
    DumpKeeper keepsAll(all, all, all, "dumps", keep, kPid);
    for (int i = 0; i < 5; ++i) keepsAll.Took({Dump(jdk17)}, false, 0);
    EXPECT_EQ(all.folders["dumps"].size(), 5u) << keep;
    EXPECT_TRUE(all.EventsOf("list").empty()) << keep;
  }
}

// A folder that cannot be made or written is told once, with the reason, and
// again only after a dump has been saved; the stacks are printed all the
// same. A file that cannot be removed likewise.
TEST_F(DumpKeeperTest, AFolderThatFailsIsToldOnceAndAgainOnlyAfterASuccess) {
  DumpKeeper keeper = Keeper(1);
  const auto saved = [&](bool works, bool list) {
    platform.makeFolderFails = !works;
    keeper.BreakSent(Cause(1, list), 0);
    keeper.Took({Dump(jdk17)}, false, 0);
  };
  saved(false, true);
  saved(false, false);
  platform.makeFolderFails = false;
  platform.writeFails = true;
  keeper.Took({Dump(jdk17)}, false, 0);
  ASSERT_EQ(platform.EventsOf("warn").size(), 1u);
  EXPECT_EQ(platform.EventsOf("warn")[0],
            "a thread dump could not be saved in the DUMPS folder (dumps: Permission denied); the "
            "dumps still pass on the standard output. Said again only after a dump has been "
            "saved.");
  EXPECT_EQ(platform.output.rfind("Stacks of the busiest threads, from threaddump-", 0), 0u);
  platform.writeFails = false;
  saved(true, false);
  platform.writeFails = true;
  saved(true, false);
  EXPECT_EQ(platform.EventsOf("warn").size(), 2u);
  // Removing: told once too.
  platform.writeFails = false;
  platform.removeFails = true;
  for (int i = 0; i < 3; ++i) saved(true, false);
  ASSERT_EQ(platform.EventsOf("warn").size(), 3u);
  EXPECT_EQ(platform.EventsOf("warn")[2],
            "the oldest thread dumps beyond KEEP could not be removed from the DUMPS folder "
            "(dumps: Permission denied). Said again only after they could be.");
}

// A break that no dump follows within 10 s is told once; again only after a
// later dump came. A dump that begins in time tells nothing.
TEST_F(DumpKeeperTest, ABreakNoDumpFollowsWithinTenSecondsIsToldOnce) {
  DumpKeeper keeper = Keeper();
  keeper.BreakSent(Cause(1, false), 5000);
  keeper.Check(14'999);
  // The positive control: the same keeper tells at 10 s.
  EXPECT_TRUE(platform.EventsOf("warn").empty());
  // Later breaks do not move the time of the first unanswered one.
  keeper.BreakSent(Cause(2, false), 6000);
  keeper.Check(15'000);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{kNoDumpWarning});
  keeper.BreakSent(Cause(3, false), 20'000);
  keeper.Check(40'000);
  EXPECT_EQ(platform.EventsOf("warn").size(), 1u);
  // A dump comes; the next unanswered break is told again.
  keeper.Took({}, true, 41'000);
  keeper.Took({Dump(jdk17)}, false, 41'500);
  keeper.BreakSent(Cause(4, false), 50'000);
  keeper.Took({}, false, 59'999);
  EXPECT_EQ(platform.EventsOf("warn").size(), 1u);
  keeper.Took({}, false, 60'000);
  EXPECT_EQ(platform.EventsOf("warn").size(), 2u);
  // A dump that begins within the time answers its break.
  platform::FakePlatform quiet;
  DumpKeeper answered(quiet, quiet, quiet, "dumps", 50, kPid);
  answered.BreakSent(Cause(1, false), 0);
  answered.Took({}, true, 9'999);
  answered.Check(30'000);
  answered.Took({Dump(jdk17)}, false, 30'000);
  EXPECT_TRUE(quiet.EventsOf("warn").empty());
}

}  // namespace
