#include "dumps/dump_file_name.h"

#include <gtest/gtest.h>

#include "platform/temporary_name.h"

namespace {

using namespace dumps;

TEST(DumpFileNameTest, NamesADumpByItsTimeAndThePid) {
  const LocalTime time{2026, 12, 15, 9, 5, 7, 42};
  EXPECT_EQ(DumpFileName(time, 31275), "threaddump-20261215-090507.042-31275.txt");
  EXPECT_EQ(DumpFileName({2026, 1, 1, 0, 0, 0, 0}, 0), "threaddump-20260101-000000.000-0.txt");
  EXPECT_EQ(DumpFileName({999, 12, 31, 23, 59, 60, 999}, UINT32_MAX),
            "threaddump-09991231-235960.999-4294967295.txt");
  // The second and later dumps of the same millisecond; 0 and 1 are the first.
  EXPECT_EQ(DumpFileName(time, 31275, 2), "threaddump-20261215-090507.042-31275_2.txt");
  EXPECT_EQ(DumpFileName(time, 31275, 12), "threaddump-20261215-090507.042-31275_12.txt");
  EXPECT_EQ(DumpFileName(time, 31275, 1), DumpFileName(time, 31275));
  EXPECT_EQ(DumpFileName(time, 31275, 0), DumpFileName(time, 31275));
  EXPECT_EQ(DumpFileName(time, UINT32_MAX, UINT32_MAX),
            "threaddump-20261215-090507.042-4294967295_4294967295.txt");
  // Fields out of range are written as the nearest in range.
  EXPECT_EQ(DumpFileName({12026, 13, 0, 24, -1, 61, 1000}, 7),
            "threaddump-99991201-230060.999-7.txt");
}

// A listing by name puts the second dump of a millisecond after the first.
TEST(DumpFileNameTest, TheSecondOfAMillisecondSortsAfterTheFirst) {
  const LocalTime time{2026, 12, 15, 9, 5, 7, 42};
  EXPECT_LT(DumpFileName(time, 31275), DumpFileName(time, 31275, 2));
  EXPECT_LT(DumpFileName(time, 31275, 2), DumpFileName(time, 31275, 3));
  EXPECT_LT(DumpFileName(time, 31275, 3), DumpFileName({2026, 12, 15, 9, 5, 7, 43}, 31275));
}

TEST(DumpFileNameTest, NoNameHasACharacterWindowsForbids) {
  for (const std::string& name :
       {DumpFileName({2026, 12, 15, 23, 59, 59, 999}, 4242),
        platform::TemporaryFileName(DumpFileName({2026, 12, 15, 23, 59, 59, 999}, 4242), "Ab3dE9"),
        DumpFileName({2026, 12, 15, 23, 59, 59, 999}, 4242, 3),
        platform::TemporaryFileName(DumpFileName({2026, 12, 15, 23, 59, 59, 999}, 4242, 3),
                                    "Ab3dE9")}) {
    EXPECT_EQ(name.find_first_of("<>:\"/\\|?* "), std::string::npos) << name;
    EXPECT_NE(name.back(), '.') << name;
  }
}

TEST(DumpFileNameTest, ReadsOnlyTheNamesItMakes) {
  const std::optional<DumpFileNameParts> parts =
      ParseDumpFileName("threaddump-20261215-090507.042-31275.txt");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->time.year, 2026);
  EXPECT_EQ(parts->time.month, 12);
  EXPECT_EQ(parts->time.day, 15);
  EXPECT_EQ(parts->time.hour, 9);
  EXPECT_EQ(parts->time.minute, 5);
  EXPECT_EQ(parts->time.second, 7);
  EXPECT_EQ(parts->time.millisecond, 42);
  EXPECT_EQ(parts->processId, 31275u);
  EXPECT_EQ(parts->sequence, 1u);
  const std::optional<DumpFileNameParts> second =
      ParseDumpFileName("threaddump-20261215-090507.042-31275_2.txt");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->processId, 31275u);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(second->time.millisecond, 42);
  for (const char* name : {
           "threaddump-20261215-101010.000-12_1.txt",
           "threaddump-20261215-101010.000-12_0.txt",
           "threaddump-20261215-101010.000-12_02.txt",
           "threaddump-20261215-101010.000-12_.txt",
           "threaddump-20261215-101010.000-_2.txt",
           "threaddump-20261215-101010.000-12_2_3.txt",
           "threaddump-20261215-101010.000-12-2.txt",
           "threaddump-20261215-101010.000-12_4294967296.txt",
           "threaddump-notes.txt",
           "threaddump-20261215-101010.000-12.txt.bak",
           "threaddump-20261215-101010.000-12.TXT",
           "THREADDUMP-20261215-101010.000-12.txt",
           "xthreaddump-20261215-101010.000-12.txt",
           ".threaddump-20261215-101010.000-12.txt.tmp",
           "threaddump-20261215-101010.000-.txt",
           "threaddump-20261215-101010.000-012.txt",
           "threaddump-20261215-101010.000-4294967296.txt",
           "threaddump-20261215-101010.000-99999999999.txt",
           "threaddump-20261215-101010.000--12.txt",
           "threaddump-20261215-101010.000-1 2.txt",
           "threaddump-20261215-101010-12.txt",
           "threaddump-20261215-101010.00-12.txt",
           "threaddump-2026121-101010.000-12.txt",
           "threaddump-20261215_101010.000-12.txt",
           "threaddump-20261315-101010.000-12.txt",
           "threaddump-20261200-101010.000-12.txt",
           "threaddump-20261215-241010.000-12.txt",
           "threaddump-20261215-106010.000-12.txt",
           "threaddump-20261215-101061.000-12.txt",
           "threaddump-+0261215-101010.000-12.txt",
           "threaddump-20261215-101010.000-12.txt\n",
           "",
       }) {
    EXPECT_FALSE(ParseDumpFileName(name)) << name;
  }
}

TEST(DumpFileNameTest, TellsTheTemporaryNames) {
  EXPECT_TRUE(IsTemporaryDumpFileName(".threaddump-20261215-101010.000-12.txt.tmp"));
  EXPECT_TRUE(IsTemporaryDumpFileName(".threaddump-20261215-101010.000-12_2.txt.tmp"));
  EXPECT_FALSE(IsTemporaryDumpFileName(".threaddump-20261215-101010.000-12_1.txt.tmp"));
  // The names written now: a random part before ".tmp"; a profile's files'.
  EXPECT_TRUE(IsTemporaryDumpFileName(".threaddump-20261215-101010.000-12.txt.Ab3dE9.tmp"));
  EXPECT_FALSE(IsTemporaryDumpFileName(".threaddump-20261215-101010.000-12.txt.Ab3d.tmp"));
  EXPECT_TRUE(IsTemporaryProfileFileName(".threaddump-20261215-101010.000-12.folded.q1W2e3.tmp"));
  EXPECT_TRUE(IsTemporaryProfileFileName(".threaddump-20261215-101010.000-12.folded.tmp"));
  EXPECT_FALSE(IsTemporaryProfileFileName(".threaddump-20261215-101010.000-12.txt.q1W2e3.tmp"));
  for (const char* name :
       {"threaddump-20261215-101010.000-12.txt", ".threaddump-20261215-101010.000-12.txt",
        "threaddump-20261215-101010.000-12.txt.tmp", ".threaddump-notes.txt.tmp",
        "..threaddump-20261215-101010.000-12.txt.tmp", ".tmp", "."}) {
    EXPECT_FALSE(IsTemporaryDumpFileName(name)) << name;
  }
}

TEST(DumpFilesToRemoveTest, RemovesTheOldestDumpsBeyondKeep) {
  struct KeepCase {
    const char* test;
    std::vector<std::string> names;
    std::int32_t keep;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> folder = {
      "threaddump-20261215-101010.000-12.txt",  // 3rd
      "threaddump-20270101-000000.000-12.txt",  // newest
      "threaddump-20261215-101009.999-12.txt",  // 2nd
      "threaddump-20261130-235959.999-99.txt",  // oldest
  };
  const KeepCase cases[] = {
      {"keep 2 of 4",
       folder,
       2,
       {"threaddump-20261130-235959.999-99.txt", "threaddump-20261215-101009.999-12.txt"}},
      {"keep 1 of 4",
       folder,
       1,
       {"threaddump-20261130-235959.999-99.txt", "threaddump-20261215-101009.999-12.txt",
        "threaddump-20261215-101010.000-12.txt"}},
      {"keep as many as there are", folder, 4, {}},
      {"keep more", folder, 100, {}},
      {"0 keeps all", folder, 0, {}},
      {"less than 0 keeps all", folder, -3, {}},
      {"none", {}, 1, {}},
      {"the same time: by the pid as a number",
       {"threaddump-20261215-101010.000-10.txt", "threaddump-20261215-101010.000-9.txt",
        "threaddump-20261215-101010.000-100.txt"},
       1,
       {"threaddump-20261215-101010.000-9.txt", "threaddump-20261215-101010.000-10.txt"}},
      {"the same millisecond and pid: by the sequence as a number, the first before",
       {"threaddump-20261215-101010.000-12_10.txt", "threaddump-20261215-101010.000-12_2.txt",
        "threaddump-20261215-101010.000-12.txt", "threaddump-20261215-101010.001-12.txt"},
       2,
       {"threaddump-20261215-101010.000-12.txt", "threaddump-20261215-101010.000-12_2.txt"}},
      {"other names are never removed nor counted",
       {"threaddump-notes.txt", "threaddump-20261215-101010.000-12.txt.bak",
        ".threaddump-20261215-101010.000-12.txt.tmp", "threaddump-20261215-101010.000-012.txt",
        "THREADDUMP-20261215-101010.000-12.TXT", "config.dat",
        "threaddump-20261215-101010.000-12.txt", "threaddump-20261215-101011.000-12.txt"},
       1,
       {"threaddump-20261215-101010.000-12.txt"}},
  };
  // Written at the same time: by their names.
  for (const KeepCase& c : cases) {
    std::vector<DumpFile> files;
    for (const std::string& name : c.names) files.push_back({name, 7});
    EXPECT_EQ(DumpFilesToRemove(files, c.keep), c.expected) << c.test;
  }
}

// --all: KEEP counts each process's dumps, and the folder's bound then
// removes the oldest of what is left, whoever's they are; the file just
// written stays whatever its time says. One bound alone works as the plain
// KEEP.
TEST(DumpFilesToRemoveTest, WithSeveralJvmsAnotherJvmsProfileOnItsWayCountsAsOne) {
  // 40's profile has three dumps so far and no file of its own yet; 41's
  // keeper, which knows nothing of it, saves a dump of its own.
  const std::vector<DumpFile> folder = {
      {"threaddump-20261215-090000.000-40.txt", 50},  // 40's older dump
      {"threaddump-20261215-100000.000-40.txt", 100},
      {"threaddump-20261215-100000.000-40_2.txt", 200},
      {"threaddump-20261215-100000.000-40_3.txt", 300},
      {"threaddump-20261215-100001.000-41.txt", 400},
  };
  EXPECT_EQ(DumpFilesToRemove(folder, 2, 0, "threaddump-20261215-100001.000-41.txt"),
            std::vector<std::string>{});
  // The control: one each, and the older dump of 40 goes, the profile stays.
  EXPECT_EQ(DumpFilesToRemove(folder, 1, 0, "threaddump-20261215-100001.000-41.txt"),
            std::vector<std::string>{"threaddump-20261215-090000.000-40.txt"});
}

TEST(DumpFilesToRemoveTest, WithSeveralJvmsKeepCountsEachAndTheFolderHasABound) {
  const std::vector<DumpFile> folder = {
      {"threaddump-20261215-100000.000-40.txt", 100},  // 40's oldest
      {"threaddump-20261215-100001.000-41.txt", 150},  // 41's only
      {"threaddump-20261215-100002.000-40.txt", 200},
      {"threaddump-20261215-100003.000-40.txt", 300},
      {"threaddump-20261215-100004.000-42.txt", 400},  // 42's only
      {"notes.txt", 1},
  };
  struct Case {
    const char* test;
    std::int32_t keepEach;
    std::int32_t keepAll;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"2 each, no bound", 2, 0, {"threaddump-20261215-100000.000-40.txt"}},
      {"2 each, 3 in all",
       2,
       3,
       {"threaddump-20261215-100000.000-40.txt", "threaddump-20261215-100001.000-41.txt"}},
      {"1 each, 2 in all",
       1,
       2,
       {"threaddump-20261215-100000.000-40.txt", "threaddump-20261215-100002.000-40.txt",
        "threaddump-20261215-100001.000-41.txt"}},
      {"no count each, 4 in all", 0, 4, {"threaddump-20261215-100000.000-40.txt"}},
      {"neither", 0, 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DumpFilesToRemove(folder, c.keepEach, c.keepAll, ""), c.expected) << c.test;
  // The file just written, its time set back, stays.
  std::vector<DumpFile> setBack = folder;
  setBack.push_back({"threaddump-20261215-090000.000-41.txt", 50});
  EXPECT_EQ(DumpFilesToRemove(setBack, 1, 0, "threaddump-20261215-090000.000-41.txt"),
            (std::vector<std::string>{"threaddump-20261215-100000.000-40.txt",
                                      "threaddump-20261215-100002.000-40.txt",
                                      "threaddump-20261215-100001.000-41.txt"}));
}

// The local time in the names goes back when the time zone changes (a run
// with TZ=UTC-3, then one with TZ=UTC) or at a daylight-saving fall-back: the
// files are ordered by when they were written, the names only where those
// times are the same; the file just written counts as the newest even when
// the clock was set back before it was written.
TEST(DumpFilesToRemoveTest, TheNewestAreThoseWrittenLastWhateverTheirNamesSay) {
  const std::vector<DumpFile> folder = {
      {"threaddump-20261215-121000.000-40.txt", 100},  // first run, 3 h ahead
      {"threaddump-20261215-121001.000-40.txt", 200},
      {"threaddump-20261215-091500.000-41.txt", 300},  // second run
      {"threaddump-20261215-091501.000-41.txt", 400},
  };
  EXPECT_EQ(DumpFilesToRemove(folder, 2),
            (std::vector<std::string>{"threaddump-20261215-121000.000-40.txt",
                                      "threaddump-20261215-121001.000-40.txt"}));
  EXPECT_EQ(DumpFilesToRemove(folder, 3),
            std::vector<std::string>{"threaddump-20261215-121000.000-40.txt"});
  // The same time (a file system that keeps whole seconds): by the name.
  std::vector<DumpFile> coarse = folder;
  coarse[2].modified = coarse[3].modified = 200;
  EXPECT_EQ(DumpFilesToRemove(coarse, 2),
            (std::vector<std::string>{"threaddump-20261215-121000.000-40.txt",
                                      "threaddump-20261215-091500.000-41.txt"}));
  // The clock was set back before the last was written: it stays all the
  // same, the oldest by their times go.
  std::vector<DumpFile> setBack = folder;
  setBack.push_back({"threaddump-20261215-080000.000-42.txt", 50});
  const std::string justWritten = "threaddump-20261215-080000.000-42.txt";
  EXPECT_EQ(DumpFilesToRemove(setBack, 1, justWritten),
            (std::vector<std::string>{
                "threaddump-20261215-121000.000-40.txt", "threaddump-20261215-121001.000-40.txt",
                "threaddump-20261215-091500.000-41.txt", "threaddump-20261215-091501.000-41.txt"}));
  // The control: without it named, its time makes it the oldest.
  EXPECT_EQ(DumpFilesToRemove(setBack, 4), std::vector<std::string>{justWritten});
}

// A profile's files: its first dump's name with another ending, read back to
// its parts; no other name reads as one, nor one of them as a dump.
TEST(ProfileFileNameTest, NamesAProfilesFilesAfterItsFirstDump) {
  const LocalTime time{2026, 12, 15, 9, 5, 7, 42};
  EXPECT_EQ(ProfileFileName(time, 31275, 1, ProfileFile::kFolded),
            "threaddump-20261215-090507.042-31275.folded");
  EXPECT_EQ(ProfileFileName(time, 31275, 1, ProfileFile::kFlameGraph),
            "threaddump-20261215-090507.042-31275.svg");
  EXPECT_EQ(ProfileFileName(time, 31275, 3, ProfileFile::kSummary),
            "threaddump-20261215-090507.042-31275_3.profile.txt");
  for (const ProfileFile file :
       {ProfileFile::kFolded, ProfileFile::kFlameGraph, ProfileFile::kSummary}) {
    const std::string name = ProfileFileName(time, 31275, 2, file);
    const std::optional<DumpFileNameParts> parts = ParseProfileFileName(name);
    ASSERT_TRUE(parts) << name;
    EXPECT_EQ(parts->time.millisecond, 42);
    EXPECT_EQ(parts->processId, 31275u);
    EXPECT_EQ(parts->sequence, 2u);
    EXPECT_FALSE(ParseDumpFileName(name)) << name;
    EXPECT_TRUE(IsTemporaryProfileFileName("." + name + ".tmp")) << name;
    EXPECT_FALSE(IsTemporaryDumpFileName("." + name + ".tmp")) << name;
    EXPECT_FALSE(IsTemporaryProfileFileName(name)) << name;
  }
  for (const char* name :
       {"threaddump-20261215-090507.042-31275.txt", "threaddump-20261215-090507.042-31275.png",
        "threaddump-20261215-090507.042-31275_1.svg", "notes.folded", ".svg",
        "threaddump-20261215-090507.042-31275.summary.txt"}) {
    EXPECT_FALSE(ParseProfileFileName(name)) << name;
  }
}

// KEEP counts a profile as one: its dumps (the same time and pid in their
// names) and its three files are kept or removed together, as old as the
// last of them written. A profile being taken, whose files are not written
// yet, counts as one and the newest. Without a profile's files each dump
// counts alone (the control).
TEST(DumpFilesToRemoveTest, AProfileCountsAsOne) {
  const std::string profile = "threaddump-20261215-101000.000-12";
  const std::vector<DumpFile> folder = {
      {"threaddump-20261215-100000.000-12.txt", 100},  // oldest
      {profile + ".txt", 200},
      {profile + "_2.txt", 210},
      {profile + "_3.txt", 220},
      {profile + ".folded", 230},
      {profile + ".svg", 230},
      {profile + ".profile.txt", 230},
      {"threaddump-20261215-102000.000-12.txt", 300},  // newest
  };
  EXPECT_EQ(DumpFilesToRemove(folder, 2),
            std::vector<std::string>{"threaddump-20261215-100000.000-12.txt"});
  EXPECT_EQ(DumpFilesToRemove(folder, 3), std::vector<std::string>{});
  EXPECT_EQ(DumpFilesToRemove(folder, 1),
            (std::vector<std::string>{"threaddump-20261215-100000.000-12.txt", profile + ".folded",
                                      profile + ".profile.txt", profile + ".svg", profile + ".txt",
                                      profile + "_2.txt", profile + "_3.txt"}));
  // Being taken: only its dumps so far, and an older time than the newest.
  const std::vector<DumpFile> taking = {
      {"threaddump-20261215-100000.000-12.txt", 100},
      {profile + ".txt", 400},
      {profile + "_2.txt", 500},
      {"threaddump-20261215-102000.000-12.txt", 600},
  };
  EXPECT_EQ(DumpFilesToRemove(taking, 1, profile + "_2.txt", profile + ".txt"),
            (std::vector<std::string>{"threaddump-20261215-100000.000-12.txt",
                                      "threaddump-20261215-102000.000-12.txt"}));
  // The control: not named as taken, its dumps count alone.
  EXPECT_EQ(DumpFilesToRemove(taking, 1, profile + "_2.txt"),
            (std::vector<std::string>{"threaddump-20261215-100000.000-12.txt", profile + ".txt",
                                      "threaddump-20261215-102000.000-12.txt"}));
}

// KEEPBYTES: the oldest breaks go until the folder weighs the bound or less,
// a profile's files and dumps together; the break just written never, even
// where it alone weighs more; a process whose newest break went is named.
TEST(DumpFileNameTest, KeepBytesRemovesWholeBreaksOldestFirst) {
  const std::string profile = "threaddump-20261215-101000.000-12";
  const std::vector<DumpFile> folder = {
      {"threaddump-20261215-100000.000-12.txt", 100, 40},  // oldest
      {"threaddump-20261215-100500.000-77.txt", 150, 10},  // process 77's only break
      {profile + ".txt", 200, 20},
      {profile + "_2.txt", 210, 20},
      {profile + ".folded", 230, 5},
      {profile + ".svg", 230, 5},
      {profile + ".profile.txt", 230, 5},
      {"threaddump-20261215-102000.000-12.txt", 300, 30},  // newest
  };
  const std::string newest = "threaddump-20261215-102000.000-12.txt";
  // 135 in all.
  EXPECT_EQ(DumpBytesToRemove(folder, 135, false, newest), std::vector<std::string>{});
  EXPECT_EQ(DumpBytesToRemove(folder, 0, false, newest), std::vector<std::string>{});
  EXPECT_EQ(DumpBytesToRemove(folder, 134, false, newest),
            std::vector<std::string>{"threaddump-20261215-100000.000-12.txt"});
  const std::vector<std::string> throughProfile = {"threaddump-20261215-100000.000-12.txt",
                                                   "threaddump-20261215-100500.000-77.txt",
                                                   profile + ".folded",
                                                   profile + ".profile.txt",
                                                   profile + ".svg",
                                                   profile + ".txt",
                                                   profile + "_2.txt"};
  EXPECT_EQ(DumpBytesToRemove(folder, 84, false, newest), throughProfile);
  // The newest alone weighs more than the bound: it stays.
  EXPECT_EQ(DumpBytesToRemove(folder, 10, false, newest), throughProfile);
  // Process 77's newest (and only) break went; process 12 keeps its newest.
  EXPECT_EQ(NewestBreaksRemoved(folder, throughProfile, false), std::vector<std::uint32_t>{77});
  EXPECT_EQ(NewestBreaksRemoved(folder, {"threaddump-20261215-100000.000-12.txt"}, false),
            std::vector<std::uint32_t>{});
  // A profile being taken is the newest too, and stays.
  const std::vector<DumpFile> taking = {
      {"threaddump-20261215-100000.000-12.txt", 100, 40},
      {profile + ".txt", 400, 50},
      {newest, 500, 1},
  };
  EXPECT_EQ(DumpBytesToRemove(taking, 60, false, newest, profile + ".txt"),
            std::vector<std::string>{"threaddump-20261215-100000.000-12.txt"});
  // The control: not named as taken, the profile's first dump goes first.
  EXPECT_EQ(DumpBytesToRemove(taking, 60, false, newest),
            std::vector<std::string>{"threaddump-20261215-100000.000-12.txt"});
  EXPECT_EQ(DumpBytesToRemove(taking, 1, false, newest),
            (std::vector<std::string>{"threaddump-20261215-100000.000-12.txt", profile + ".txt"}));
  EXPECT_EQ(DumpBytesToRemove(taking, 1, false, newest, profile + ".txt"),
            std::vector<std::string>{"threaddump-20261215-100000.000-12.txt"});
}

}  // namespace
