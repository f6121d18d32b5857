#include "watchdog/dump_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dumps/busy_stacks.h"
#include "dumps/testdata/fixtures.h"
#include "support/break_cause.h"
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
  return TestBreakCause(kPid, ordinal, withList);
}

class DumpKeeperTest : public testing::Test {
 protected:
  DumpKeeper Keeper(std::int32_t keep = 50) {
    return DumpKeeper(platform, platform, platform, "dumps", keep, TestDumpOrigin(kPid));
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

// The system keeps 15 bytes of a thread's name: the break's list and its
// thread (SCOPE thread) read "C2 CompilerThre". The saved dump's header names
// them as the dump does; a thread the dump does not show keeps its name.
TEST_F(DumpKeeperTest, TheHeaderNamesTheThreadsAsTheDumpDoes) {
  DumpKeeper keeper = Keeper();
  dumps::BreakCause cause = Cause(1, false);
  cause.scope = cpu::Scope::kThread;
  cause.busiest = BusiestList{
      kPid, 2000, {{0x1f75, "C2 CompilerThre", 19'000'000}, {0x3039, "gone-thread", 10'000}}};
  cause.thread = ThreadUse{0x1f75, "C2 CompilerThre", 0};
  keeper.BreakSent(cause, 1000);
  keeper.Took({Dump(jdk17)}, false, 1200);
  const std::string name = "threaddump-20261215-092633.412-8032.txt";
  const std::string& text = platform.folders["dumps"][name];
  EXPECT_NE(
      text.find("# The thread that set it off: nid=0x1f75  nid=8053  \"C2 CompilerThread0\"\n"),
      std::string::npos)
      << text.substr(0, 1200);
  EXPECT_NE(text.find("#    95.0%     1900 ms  nid=0x1f75  nid=8053  \"C2 CompilerThread0\"\n"
                      "#     0.1%        1 ms  nid=0x3039  nid=12345  \"gone-thread\"\n"),
            std::string::npos)
      << text.substr(0, 1200);
  EXPECT_EQ(text.find("CompilerThre\""), std::string::npos);
  // The stacks block shows the dump's own line of each, and the name the
  // system gave to the one the dump does not show.
  EXPECT_NE(platform.output.find("   95.0% of one processor:\n\"C2 CompilerThread0\" #7 "),
            std::string::npos)
      << platform.output;
  EXPECT_NE(platform.output.find("nid=0x3039  nid=12345  \"gone-thread\": not in the dump"),
            std::string::npos)
      << platform.output;
}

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
            std::vector<std::string>{"dumps/." + name + ".r4Nd0m.tmp as " + name});
  const std::string header = dumps::DumpFileHeader(dumps::LocalTime{2026, 12, 15, 9, 26, 33, 412},
                                                   kPid, TestDumpOrigin(kPid), Cause(3, true));
  EXPECT_NE(header.find("# Break 3 of this run"), std::string::npos);
  EXPECT_EQ(platform.folders["dumps"][name], header + std::string(jdk17));
  EXPECT_NE(header.find("\n# Host: test-host\n# Command line: java -jar app.jar\n"),
            std::string::npos);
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
    // The line after the time's.
    breaks.push_back(text.substr(text.find('\n', text.find("\n# Time: ") + 1) + 1, 9));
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
        "threaddump-20200101-000000.000-1.txt.tmp"})
    folder[name] = "x";
  DumpKeeper keeper = Keeper(2);
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/threaddump-20250101-000000.000-99.txt",
                                      "dumps/threaddump-20261215-092633.411-7.txt"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "notes.txt", "threaddump-20200101-000000.000-1.txt.tmp",
                         "threaddump-20261215-092633.411-8032.txt",
                         "threaddump-20261215-092633.412-8032.txt", "threaddump-latest.txt"}));
  for (const std::int32_t keep : {0, -1}) {
    platform::FakePlatform all;
    DumpKeeper keepsAll(all, all, all, "dumps", keep, TestDumpOrigin(kPid));
    for (int i = 0; i < 5; ++i) keepsAll.Took({Dump(jdk17)}, false, 0);
    EXPECT_EQ(all.folders["dumps"].size(), 5u) << keep;
    // Listed once only, for the files a watchdog left while writing them.
    EXPECT_EQ(all.EventsOf("list"), std::vector<std::string>{"dumps"}) << keep;
    EXPECT_TRUE(all.EventsOf("remove").empty()) << keep;
  }
}

// Two dumps saved within the same millisecond (the clock stands still) get
// names of their own: the second and later ones "_<n>" after the pid, which
// sort after the first and are kept and removed by KEEP in their order.
TEST_F(DumpKeeperTest, DumpsOfTheSameMillisecondGetNamesOfTheirOwn) {
  platform.localTimeStepMs = 0;
  DumpKeeper keeper = Keeper(2);
  const std::string a = "2026-12-15 09:26:33\nFull thread dump a\n";
  const std::string b = "2026-12-15 09:26:33\nFull thread dump b\n";
  const std::string c = "2026-12-15 09:26:33\nFull thread dump c\n";
  keeper.Took({Dump(a), Dump(b)}, false, 0);
  keeper.Took({Dump(c)}, false, 0);
  const std::string first = "threaddump-20261215-092633.412-8032";
  EXPECT_EQ(
      platform.EventsOf("write"),
      (std::vector<std::string>{"dumps/." + first + ".txt.r4Nd0m.tmp as " + first + ".txt",
                                "dumps/." + first + "_2.txt.r4Nd0m.tmp as " + first + "_2.txt",
                                "dumps/." + first + "_3.txt.r4Nd0m.tmp as " + first + "_3.txt"}));
  // KEEP 2: the first of the three is the oldest.
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"dumps/" + first + ".txt"});
  ASSERT_EQ(Names(), (std::vector<std::string>{first + "_2.txt", first + "_3.txt"}));
  EXPECT_TRUE(platform.folders["dumps"][first + "_2.txt"].ends_with(b));
  EXPECT_TRUE(platform.folders["dumps"][first + "_3.txt"].ends_with(c));
  // The next millisecond begins again without a sequence.
  platform.localTime.millisecond = 413;
  keeper.Took({Dump(a)}, false, 0);
  EXPECT_EQ(platform.EventsOf("write").back(),
            "dumps/.threaddump-20261215-092633.413-8032.txt.r4Nd0m.tmp as "
            "threaddump-20261215-092633.413-8032.txt");
}

// Where the system's text files end their lines in CR LF (Windows), the
// watchdog's own lines in the file do too: the header and the note of a dump
// cut short; the dump's bytes stay exactly as the JVM printed them.
TEST_F(DumpKeeperTest, TheOwnLinesOfAFileEndAsTheSystemsTextFilesDo) {
  struct LineEndCase {
    const char* test;
    bool crLf;
    std::string bytes;
    dumps::DumpEnd end;
  };
  const std::string lf(jdk17.substr(0, 400));
  std::string crLfDump;
  for (const char ch : lf) crLfDump += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const LineEndCase cases[] = {
      {"CR LF, a whole dump in LF", true, std::string(jdk17), dumps::DumpEnd::kComplete},
      {"CR LF, a dump in CR LF cut short mid-line", true, crLfDump, dumps::DumpEnd::kOutputEnded},
      {"LF, a dump cut short mid-line", false, lf, dumps::DumpEnd::kOutputEnded},
  };
  for (const LineEndCase& c : cases) {
    platform::FakePlatform system;
    system.filesEndLinesInCrLf = c.crLf;
    DumpKeeper keeper(system, system, system, "dumps", 50, TestDumpOrigin(kPid));
    keeper.BreakSent(Cause(2, true), 0);
    keeper.Took({Dump(c.bytes, c.end)}, false, 100);
    ASSERT_EQ(system.folders["dumps"].size(), 1u) << c.test;
    const std::string& text = system.folders["dumps"].begin()->second;
    const RecognisedDump dump = Dump(c.bytes, c.end);
    const std::string header = dumps::DumpFileHeader({2026, 12, 15, 9, 26, 33, 412}, kPid,
                                                     TestDumpOrigin(kPid), Cause(2, true));
    const std::string note = dumps::DumpFileNote(dump);
    ASSERT_FALSE(note.empty() && c.end != dumps::DumpEnd::kComplete) << c.test;
    const auto ended = [&](const std::string& lines) {
      std::string out;
      for (const char ch : lines) {
        if (ch == '\n' && c.crLf) out += '\r';
        out += ch;
      }
      return out;
    };
    EXPECT_EQ(text, ended(header) + c.bytes + ended(note)) << c.test;
    // The header's lines each end as the system's do, and no bare line feed.
    const std::string_view ownPart(text.data(), ended(header).size());
    for (std::size_t at = ownPart.find('\n'); at != std::string_view::npos;
         at = ownPart.find('\n', at + 1)) {
      EXPECT_EQ(ownPart[at - 1] == '\r', c.crLf) << c.test << " at " << at;
    }
  }
}

// A watchdog killed while writing a dump leaves its temporary file: when the
// folder is first used, the files of exactly that form are removed, and no
// other file.
TEST_F(DumpKeeperTest, TemporaryFilesLeftInTheFolderAreRemovedAtItsFirstUse) {
  const std::vector<std::string> others = {
      "threaddump-20200101-000000.000-1.txt",        ".threaddump-notes.txt.tmp",
      "threaddump-20200101-000000.000-1.txt.tmp",    "..threaddump-20200101-000000.000-1.txt.tmp",
      ".threaddump-20200101-000000.000-01.txt.tmp",  ".threaddump-20200101-000000.000-1.txt",
      ".threaddump-20200101-000000.000-1_1.txt.tmp", "notes.tmp",
  };
  const std::vector<std::string> left = {".threaddump-20200101-000000.000-1.txt.tmp",
                                         ".threaddump-20261215-092633.412-99_2.txt.tmp"};
  auto& folder = platform.folders["dumps"];
  for (const std::string& name : others) folder[name] = "x";
  for (const std::string& name : left) folder[name] = "half a dump";
  DumpKeeper keeper = Keeper(0);
  // The positive control: the files are there until a dump is saved.
  keeper.Took({}, true, 0);
  EXPECT_EQ(folder.size(), others.size() + left.size());
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/" + left[0], "dumps/" + left[1]}));
  for (const std::string& name : others) EXPECT_EQ(folder.count(name), 1u) << name;
  EXPECT_EQ(folder.size(), others.size() + 1);
  // Once only: a later file of that form is the business of no one else.
  folder[left[0]] = "half a dump";
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove").size(), 2u);
  EXPECT_EQ(folder.count(left[0]), 1u);
}

// What stands in the folder under a dump's name, or a temporary one's, and
// is no regular file (a link planted there, a folder) is neither counted
// nor removed: KEEP and the leftovers' cleaning remove regular files of
// their own names only. The random temporary names are leftovers too.
TEST_F(DumpKeeperTest, OnlyRegularFilesOfItsNamesAreRemoved) {
  auto& folder = platform.folders["dumps"];
  const std::string planted = "threaddump-20200101-000000.000-1.txt";
  const std::string plantedTemporary = ".threaddump-20200101-000000.000-2.txt.tmp";
  const std::string left = ".threaddump-20200101-000000.000-3.txt.aB3dE9.tmp";
  const std::string old = "threaddump-20200101-000000.000-4.txt";
  for (const std::string& name : {planted, plantedTemporary, left, old}) folder[name] = "x";
  platform.notRegularFiles = {"dumps/" + planted, "dumps/" + plantedTemporary};
  DumpKeeper keeper = Keeper(1);
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/" + left, "dumps/" + old}));
  EXPECT_EQ(folder.count(planted), 1u);
  EXPECT_EQ(folder.count(plantedTemporary), 1u);
  EXPECT_TRUE(platform.EventsOf("warn").empty());
}

// In a shared sticky folder (as /tmp) another user plants files of the
// dumps' names with a later time, many small ones or one heavy one, and a
// left temporary file: the watchdog (root, who may remove any of them)
// neither counts, weighs nor removes them; its own dumps are kept as KEEP
// and KEEPBYTES say.
TEST_F(DumpKeeperTest, OnlyItsOwnFilesAreCountedWeighedAndRemoved) {
  const std::string ownOld = "threaddump-20200101-000000.000-8032.txt";
  const std::string ownNewer = "threaddump-20200101-000001.000-8032.txt";
  const std::string left = ".threaddump-20200101-000000.000-3.txt.aB3dE9.tmp";
  struct Case {
    const char* what;
    std::int32_t keep;
    std::uint64_t keepBytes;
    std::size_t planted;
    std::size_t plantedBytes;
  };
  for (const Case& c : {Case{"50 small ones, KEEP 2", 2, 0, 50, 10},
                        Case{"one heavy one, KEEPBYTES", 50, 100000, 1, 1'000'000}}) {
    SCOPED_TRACE(c.what);
    platform::FakePlatform shared;
    auto& folder = shared.folders["dumps"];
    for (const auto& [name, time] : {std::pair{ownOld, 1u}, {ownNewer, 2u}}) {
      folder[name] = "x";
      shared.fileTimes["dumps/" + name] = time;
    }
    std::vector<std::string> planted;
    planted.reserve(c.planted + 1);
    for (std::size_t i = 0; i < c.planted; ++i) {
      planted.push_back("threaddump-20991231-235959." + std::to_string(100 + i) + "-1.txt");
    }
    planted.push_back(left);
    for (const std::string& name : planted) {
      folder[name] = std::string(c.plantedBytes, 'p');
      shared.fileTimes["dumps/" + name] = 4'000'000'000'000'000'000U;
      shared.othersFiles.insert("dumps/" + name);
    }
    DumpKeeper keeper(shared, shared, shared, "dumps", c.keep, TestDumpOrigin(kPid));
    keeper.BoundBytes(c.keepBytes);
    keeper.Took({Dump(jdk17)}, false, 0);
    // KEEP 2 keeps the newest of its own two and the one just saved; the
    // bound is far above its own three.
    EXPECT_EQ(shared.EventsOf("remove"), c.keep == 2 ? std::vector<std::string>{"dumps/" + ownOld}
                                                     : std::vector<std::string>{});
    for (const std::string& name : planted) EXPECT_EQ(folder.count(name), 1u) << name;
    EXPECT_EQ(folder.count(ownNewer), 1u);
    EXPECT_EQ(folder.count("threaddump-20261215-092633.412-8032.txt"), 1u);
    EXPECT_TRUE(shared.EventsOf("warn").empty());
  }
}

// A folder the platform refuses (others may write in it) is told once with
// the reason, as any folder that cannot be written; another user's folder is
// used, and its warning told.
TEST_F(DumpKeeperTest, ARefusedFolderIsToldOnceAndAnotherUsersIsUsedWithAWarning) {
  platform.refusedFolders["dumps"] =
      "others may write in it (mode 0777, without the sticky bit) and replace its files; not used";
  DumpKeeper keeper = Keeper();
  for (int i = 0; i < 3; ++i) keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "a thread dump could not be saved in the DUMPS folder (dumps: others may write in "
                "it (mode 0777, without the sticky bit) and replace its files; not used); the "
                "dumps still pass on the standard output. Said again only after a dump has been "
                "saved."});
  EXPECT_TRUE(platform.EventsOf("write").empty());
  platform.refusedFolders.clear();
  platform.othersFolders["dumps"] = "the folder dumps is owned by another user (uid 1000)";
  keeper.Took({Dump(jdk17)}, false, 0);
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("warn").back(),
            "DUMPS: the folder dumps is owned by another user (uid 1000)");
  EXPECT_EQ(platform.EventsOf("warn").size(), 2u);
  EXPECT_EQ(platform.EventsOf("write").size(), 2u);
}

// KEEPBYTES: after KEEP, the oldest breaks go until the folder's dump files
// weigh the bound or less; the dump just saved stays; a process whose newest
// break went is told, one that keeps a newer break is not.
TEST_F(DumpKeeperTest, KeepBytesRemovesTheOldestBreaksAndTellsANewestOneRemoved) {
  auto& folder = platform.folders["dumps"];
  const std::string older = "threaddump-20200101-000000.000-1.txt";
  const std::string ownOld = "threaddump-20200101-000001.000-8032.txt";
  const std::string otherNewest = "threaddump-20200101-000002.000-1.txt";
  const std::string notes = "notes.txt";
  for (const auto& [name, time] : {std::pair{older, 1u}, {ownOld, 2u}, {otherNewest, 3u}}) {
    folder[name] = std::string(1000, 'x');
    platform.fileTimes["dumps/" + name] = time;
  }
  folder[notes] = std::string(100000, 'n');
  DumpKeeper keeper = Keeper();
  keeper.BoundBytes(2000 + jdk17.size());
  keeper.Took({Dump(jdk17)}, false, 0);
  // The saved dump and its header weigh more than the dump: 3000 bytes of
  // the others left at most 1000 (the notes are no dump, and not weighed).
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/" + older, "dumps/" + ownOld}));
  EXPECT_TRUE(platform.EventsOf("warn").empty());
  keeper.BoundBytes(1);
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            (std::vector<std::string>{"dumps/" + older, "dumps/" + ownOld, "dumps/" + otherNewest,
                                      "dumps/threaddump-20261215-092633.412-8032.txt"}));
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "KEEPBYTES: the DUMPS folder's dump files weighed more than 1, so the newest "
                "thread dumps of process 1 were removed, with all before them"});
  // The newest of process 8032, just saved, stands alone with the notes.
  ASSERT_EQ(Names().size(), 2u);
  EXPECT_EQ(folder.count(notes), 1u);
}

// A folder that cannot be listed at first: the left files are removed at the
// first dump for which it can.
TEST_F(DumpKeeperTest, LeftTemporaryFilesAreRemovedOnceTheFolderCanBeListed) {
  DumpKeeper keeper = Keeper(0);
  platform.writeFails = true;
  // The folder does not exist in the fake until made; it cannot be listed
  // while making it fails.
  platform.makeFolderFails = true;
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_TRUE(platform.EventsOf("list").empty());
  platform.makeFolderFails = false;
  platform.writeFails = false;
  platform.folders["dumps"][".threaddump-20200101-000000.000-1.txt.tmp"] = "half";
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            std::vector<std::string>{"dumps/.threaddump-20200101-000000.000-1.txt.tmp"});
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
  // The stacks name no file that was never written.
  EXPECT_EQ(
      platform.output.rfind(
          "Stacks of the busiest threads, from the thread dump, which could not be saved:\n", 0),
      0u)
      << platform.output;
  EXPECT_EQ(platform.output.find("threaddump-"), std::string::npos) << platform.output;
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

// A dump that came back through the attach socket and could not be saved:
// a started JVM's is printed as it came; one of a JVM the watchdog did not
// start with its control bytes made visible; with --all (the node's log) it
// is not printed at all, which the warning says. Each is counted.
TEST_F(DumpKeeperTest, AnAnswerThatCannotBeSavedIsPrintedAsTheJvmIsWatched) {
  const std::string dump =
      "2026-12-15 09:26:33\nFull thread dump x:\n\n\"\x1b]0;pwned\x07\x1b[2J\" #12 nid=0x1\n"
      "\tat A.b(A.java:1)\n\n";
  const std::string printable =
      "2026-12-15 09:26:33\nFull thread dump x:\n\n\"\\x1b]0;pwned\\x07\\x1b[2J\" #12 "
      "nid=0x1\n\tat A.b(A.java:1)\n\n";
  const std::string stillPrinted = "); the dumps still pass on the standard output.";
  const std::string notPrinted =
      "); with --all the dumps are not printed on the standard output either: they are counted "
      "(jvm_watchdog_dumps_not_saved_total in METRICS).";
  struct {
    std::optional<UnsavedDump> how;
    std::string printed;
    std::string told;
  } const cases[] = {
      {std::nullopt, dump, stillPrinted},
      {UnsavedDump::kPassedOn, dump, stillPrinted},
      {UnsavedDump::kPrintable, printable, stillPrinted},
      {UnsavedDump::kNotPrinted, "", notPrinted},
  };
  for (const auto& c : cases) {
    platform::FakePlatform fake;
    fake.writeFails = true;
    DumpKeeper keeper(fake, fake, fake, "dumps", 50, TestDumpOrigin(kPid));
    if (c.how) keeper.WhenNotSaved(*c.how);
    dumps::BreakCause asked = Cause(1, false);
    asked.asked = true;
    dumps::RecognisedDump answer;
    answer.bytes = dump;
    for (int i = 0; i < 3; ++i) keeper.Answered(answer, asked, kPid);
    EXPECT_EQ(fake.output, c.printed + c.printed + c.printed);
    const std::vector<std::string> told = fake.EventsOf("warn");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "a thread dump could not be saved in the DUMPS folder (dumps: Permission "
              "denied" +
                  c.told + " Said again only after a dump has been saved.");
    EXPECT_EQ(keeper.saved().notSaved, 3u);
    EXPECT_EQ(keeper.saved().count, 0u);
    // Saved again: counted as saved, the others stay counted.
    fake.writeFails = false;
    keeper.Answered(answer, asked, kPid);
    EXPECT_EQ(keeper.saved().count, 1u);
    EXPECT_EQ(keeper.saved().notSaved, 3u);
  }
}

// The dump of a break is its own however late it begins: past the 10 s after
// which its absence is told (and then told), its header says how late; in
// time, the header is as it always was. Until it begins, the break awaits it
// (no other break is to go out).
TEST_F(DumpKeeperTest, ALateDumpIsItsBreaksAndSaysHowLate) {
  struct Case {
    std::uint32_t beginMs;
    // Begun and ended within the same bytes.
    bool wholeAtOnce;
    std::optional<std::uint32_t> lateMs;
  };
  for (const Case c : {Case{9'999, false, std::nullopt}, Case{10'000, false, 10'000u},
                       Case{12'400, false, 12'400u}, Case{12'400, true, 12'400u}}) {
    platform::FakePlatform fresh;
    platform = fresh;
    DumpKeeper keeper = Keeper();
    EXPECT_FALSE(keeper.awaitingDump());
    keeper.BreakSent(Cause(2, true), 1000);
    keeper.Took({}, false, 1000 + c.beginMs - 1);
    EXPECT_TRUE(keeper.awaitingDump()) << c.beginMs;
    if (c.wholeAtOnce) {
      keeper.Took({Dump(jdk17)}, false, 1000 + c.beginMs);
    } else {
      keeper.Took({}, true, 1000 + c.beginMs);
      EXPECT_FALSE(keeper.awaitingDump()) << c.beginMs;
      keeper.Took({Dump(jdk17)}, false, 1000 + c.beginMs + 300);
    }
    EXPECT_FALSE(keeper.awaitingDump()) << c.beginMs;
    dumps::BreakCause expected = Cause(2, true);
    expected.lateMs = c.lateMs;
    ASSERT_EQ(Names().size(), 1u) << c.beginMs;
    EXPECT_EQ(platform.folders["dumps"][Names()[0]],
              dumps::DumpFileHeader(dumps::LocalTime{2026, 12, 15, 9, 26, 33, 412}, kPid,
                                    TestDumpOrigin(kPid), expected) +
                  std::string(jdk17))
        << c.beginMs;
    EXPECT_EQ(platform.EventsOf("warn"),
              c.lateMs ? std::vector<std::string>{kNoDumpWarning} : std::vector<std::string>{})
        << c.beginMs;
    // The stacks follow it as any break's dump.
    EXPECT_EQ(platform.output.rfind("Stacks of the busiest threads", 0), 0u) << c.beginMs;
  }
}

// KEEP orders the files by when they were written: a second run whose local
// time is 3 h behind the first's (TZ=UTC-3, then TZ=UTC) keeps its own new
// dumps and removes the first run's older ones; the file just written is
// never removed by its own save, even when the clock was set back before it.
TEST_F(DumpKeeperTest, KeepRemovesTheOldestInRealTimeWhateverTheLocalClockSays) {
  const std::uint64_t second = 10'000'000;
  platform.localTime = {2026, 12, 15, 12, 0, 0, 0};
  {
    DumpKeeper first(platform, platform, platform, "dumps", 2, TestDumpOrigin(40));
    first.Took({Dump(jdk17)}, false, 0);
    platform.systemTime += second;
    first.Took({Dump(jdk17)}, false, 0);
    platform.systemTime += second;
  }
  EXPECT_TRUE(platform.EventsOf("remove").empty());
  platform.localTime = {2026, 12, 15, 9, 0, 5, 0};
  DumpKeeper keeper(platform, platform, platform, "dumps", 2, TestDumpOrigin(41));
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(platform.EventsOf("remove"),
            std::vector<std::string>{"dumps/threaddump-20261215-120000.000-40.txt"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"threaddump-20261215-090005.000-41.txt",
                                               "threaddump-20261215-120000.001-40.txt"}));
  platform.systemTime += second;
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"threaddump-20261215-090005.000-41.txt",
                                               "threaddump-20261215-090005.001-41.txt"}));
  // The clock is set back 100 s: the file just written stays, with the
  // newest of the others.
  platform.systemTime -= 100 * second;
  keeper.Took({Dump(jdk17)}, false, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"threaddump-20261215-090005.001-41.txt",
                                               "threaddump-20261215-090005.002-41.txt"}));
  EXPECT_TRUE(platform.EventsOf("warn").empty());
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
  DumpKeeper answered(quiet, quiet, quiet, "dumps", 50, TestDumpOrigin(kPid));
  answered.BreakSent(Cause(1, false), 0);
  answered.Took({}, true, 9'999);
  answered.Check(30'000);
  answered.Took({Dump(jdk17)}, false, 30'000);
  EXPECT_TRUE(quiet.EventsOf("warn").empty());
}

// The header names the host and the command line the keeper was given; a
// dump that came back through the attach socket from another process of
// the group names the started one's command line as that.
TEST_F(DumpKeeperTest, TheHeaderNamesTheHostAndTheCommandLine) {
  DumpKeeper keeper = Keeper();
  keeper.Took({Dump(jdk17)}, false, 0);
  dumps::BreakCause asked = Cause(1, false);
  asked.asked = true;
  keeper.Answered(Dump(jdk17), asked, 8040);
  ASSERT_EQ(Names().size(), 2u);
  EXPECT_TRUE(platform.folders["dumps"][Names()[0]].starts_with(
      "# Thread dump of process 8032, saved by jvm-watchdog\n"
      "# Host: test-host\n"
      "# Command line: java -jar app.jar\n"
      "# Time: "));
  EXPECT_TRUE(platform.folders["dumps"][Names()[1]].starts_with(
      "# Thread dump of process 8040, saved by jvm-watchdog\n"
      "# Host: test-host\n"
      "# Command line of process 8032, which the watchdog started: java -jar app.jar\n"
      "# Time: "));
}

}  // namespace
