/*
 * Checks the summary's exact text and the grouping beneath it. Most cases edit the cpu= figures of
 * a fixture dump to make a sequence with known time differences, and run it through SampleThreads
 * and ProfileSummary together. One case builds its samples by hand, to set the frames and times
 * directly. Because whole texts are compared, a change of wording, spacing or rounding in the
 * summary fails here too.
 */
#include "dumps/profile_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::ProfileSnapshot;
using dumps::SampleThreads;

using dumps::testdata::Replaced;

// Three dumps of jdk17.txt: the busy thread spins 200 ms (the caller's time),
// 300 ms in the same place, then 300 ms in another method. RUNNABLE in each
// dump: an interval's time is charged half to the stack at its start and half
// to the one at its end.
std::vector<ProfileSnapshot> ThreeSnapshots(std::vector<std::string>& dumps) {
  // The fixture's cpu= value is the starting point, and the edits raise it by 300 ms each time:
  // 1007.31, 1307.31, 1607.31.
  const std::string first(dumps::testdata::Fixture("jdk17"));
  const std::string second = Replaced(first, "cpu=1007.31ms", "cpu=1307.31ms");
  const std::string third = Replaced(Replaced(first, "cpu=1007.31ms", "cpu=1607.31ms"),
                                     "at DumpFixture.spin(DumpFixture.java:13)",
                                     "at DumpFixture.otherSpin(DumpFixture.java:20)");
  // The texts are stored with the caller before the snapshots are built from them, so they outlive
  // this function whatever a snapshot keeps of them.
  dumps = {first, second, third};
  // 2,000,000 units of 100 ns are the 200 ms before the first dump, which has no earlier dump to
  // take a difference from. The later two get theirs from cpu=, so their maps are empty.
  return {{dumps[0], {{0x1f7e, 2'000'000}}}, {dumps[1], {}}, {dumps[2], {}}};
}

TEST(ProfileSummaryTest, GroupsEachThreadsStacksMostSharedFirstWithWhereTheyPart) {
  std::vector<std::string> dumps;
  const auto samples = SampleThreads(ThreeSnapshots(dumps));
  // The spin stack gets 200 ms, the whole first interval of 300 and half of the second, 650 in
  // all; otherSpin gets the other 150. The ids are printed in decimal, 0x1f7e as 8062. The id
  // 12345 is in no dump and still gets its line, and the line feed in the last thread's name comes
  // out as a backslash and an n, keeping the heading on one line.
  EXPECT_EQ(dumps::ProfileSummary(samples, 3, {0x1f7e, 0x1f80, 12345, 0x1f81}),
            "\"dumps-busy\" (id 8062): 800.0 ms of processor time over the profile, in 3 of 3 "
            "snapshots\n"
            "  2 of 3 snapshots share these frames (650.0 ms), innermost first:\n"
            "    DumpFixture.spin\n"
            "    DumpFixture$$Lambda$1/0x00007f9620000a08.run\n"
            "    java.lang.Thread.run\n"
            "  1 of 3 snapshots share these frames (150.0 ms), innermost first:\n"
            "    DumpFixture.otherSpin\n"
            "    ... then as above from DumpFixture$$Lambda$1/0x00007f9620000a08.run on (2 "
            "frames)\n"
            "\n"
            "\"dumps-waiter\" (id 8064): 0.0 ms of processor time over the profile, in 3 of 3 "
            "snapshots\n"
            "  3 of 3 snapshots share these frames (0.0 ms), innermost first:\n"
            "    java.lang.Object.wait\n"
            "    java.lang.Object.wait\n"
            "    DumpFixture.lambda$main$0\n"
            "    DumpFixture$$Lambda$2/0x00007f9620000c28.run\n"
            "    java.lang.Thread.run\n"
            "\n"
            "id 12345: in none of the 3 snapshots\n"
            "\n"
            "\"a\\n\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\" (id 8065): 0.0 ms of "
            "processor time over the profile, in 3 of 3 snapshots\n"
            "  3 of 3 snapshots share these frames (0.0 ms), innermost first:\n"
            "    java.lang.Thread.sleep\n"
            "    DumpFixture.sleepForever\n"
            "    DumpFixture$$Lambda$3/0x00007f9620001800.run\n"
            "    java.lang.Thread.run\n");
}

TEST(ProfileSummaryTest, TellsTheTimeOfAThreadThatRanBetweenTheDumps) {
  // The waiter used 30 ms between the first two dumps, WAITING at both.
  const std::string first(dumps::testdata::Fixture("jdk17"));
  // 30.39 less 0.39 makes the 30 ms.
  const std::string second = Replaced(first, "cpu=0.39ms", "cpu=30.39ms");
  const auto samples = SampleThreads({{first, {}}, {second, {}}});
  // The stack's group is still listed, with 0.0 ms, since a group counts snapshots even where no
  // time is charged to it. The 30 ms appear in the heading and again in the last line.
  EXPECT_EQ(dumps::ProfileSummary(samples, 2, {0x1f80}),
            "\"dumps-waiter\" (id 8064): 30.0 ms of processor time over the profile, in 2 of 2 "
            "snapshots\n"
            "  2 of 2 snapshots share these frames (0.0 ms), innermost first:\n"
            "    java.lang.Object.wait\n"
            "    java.lang.Object.wait\n"
            "    DumpFixture.lambda$main$0\n"
            "    DumpFixture$$Lambda$2/0x00007f9620000c28.run\n"
            "    java.lang.Thread.run\n"
            "  30.0 ms [ran between dumps]: not RUNNABLE in either snapshot of its interval\n");
}

TEST(ProfileSummaryTest, PartsWhereTheStacksDifferAndKeepsAShallowerStackWhole) {
  std::vector<dumps::ThreadSample> samples;
  // `charged` equals `time`, so all of the time belongs to stacks and no line for time between
  // dumps is expected.
  const auto add = [&](std::vector<std::string> frames, std::uint64_t time) {
    dumps::ThreadSample sample;
    sample.id = 7;
    sample.name = "w";
    sample.frames = std::move(frames);
    sample.time = time;
    sample.charged = time;
    samples.push_back(sample);
  };
  // Six samples make four groups: C.c, B.b, A.a twice, D.d, A.a twice, B.b, A.a once and the empty
  // stack once. Equal stacks are kept apart here, so grouping can't rely on neighbours.
  add({"C.c", "B.b", "A.a"}, 10'000);
  add({"D.d", "A.a"}, 20'000);
  add({"C.c", "B.b", "A.a"}, 30'000);
  add({"B.b", "A.a"}, 40'000);
  add({}, 0);
  add({"D.d", "A.a"}, 50'000);
  const auto groups = dumps::SharedStacks(samples, 7);
  ASSERT_EQ(groups.size(), 4u);
  // Two groups have a count of 2. The one seen first leads with 10,000 + 30,000 = 40,000, although
  // the other has 20,000 + 50,000 = 70,000: time does not break the tie.
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[0].time, 40'000u);
  EXPECT_EQ(groups[1].frames, (std::vector<std::string>{"D.d", "A.a"}));
  EXPECT_EQ(groups[1].time, 70'000u);
  // D.d, A.a shares just A.a with the first group and is cut there. B.b, A.a lies wholly within
  // the first group's outer frames, so there is no point of parting and it is written out in full.
  // The times add up to 150,000 units, 15.0 ms.
  EXPECT_EQ(dumps::ProfileSummary(samples, 6, {7}),
            "\"w\" (id 7): 15.0 ms of processor time over the profile, in 6 of 6 snapshots\n"
            "  2 of 6 snapshots share these frames (4.0 ms), innermost first:\n"
            "    C.c\n"
            "    B.b\n"
            "    A.a\n"
            "  2 of 6 snapshots share these frames (7.0 ms), innermost first:\n"
            "    D.d\n"
            "    ... then as above from A.a on (1 frame)\n"
            "  1 of 6 snapshots share these frames (4.0 ms), innermost first:\n"
            "    B.b\n"
            "    A.a\n"
            "  1 of 6 snapshots share these frames (0.0 ms), innermost first:\n"
            "    (no Java frames)\n");
}

TEST(ProfileSummaryTest, SaysACarrierRanAVirtualThread) {
  const std::string first(dumps::testdata::Fixture("temurin25-virtual"));
  // The two values are 100 ms apart, which is the whole time expected in the heading.
  const std::string second = Replaced(first, "cpu=493.72ms", "cpu=593.72ms");
  const std::string text =
      dumps::ProfileSummary(SampleThreads({{first, {}}, {second, {}}}), 2, {21710});
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "\"ForkJoinPool-1-worker-1\" (id 21710, running a virtual thread): 100.0 ms of "
            "processor time over the profile, in 2 of 2 snapshots");
  // The line feeds and indents around the frames make this match two complete, neighbouring lines,
  // which show the virtual thread's own stack under the carrier's heading.
  EXPECT_NE(text.find("\n    DumpFixture.spin\n    DumpFixture.spinInVirtual\n"), std::string::npos)
      << text;
}

}  // namespace
