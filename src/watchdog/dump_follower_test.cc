// The dumps of a watched process whose standard output is a regular file,
// read from that file after each break.
#include "watchdog/dump_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dumps/busy_stacks.h"
#include "dumps/testdata/fixtures.h"
#include "support/break_cause.h"
#include "support/fake_platform.h"
#include "watchdog/followed_process.h"

namespace {

constexpr std::uint32_t kPid = 8032;
// The name of the first dump file saved, at the fake's first local time.
const char* const kFirstName = "threaddump-20261215-092633.412-8032.txt";

dumps::BreakCause Cause(std::uint32_t ordinal, bool withList = false) {
  return TestBreakCause(kPid, ordinal, withList);
}

class DumpFollowerTest : public testing::Test {
 protected:
  void SetUp() override {
    settings.dumpsFolder = "dumps";
    settings.dumpsGiven = true;
    platform.watchedOutputIsFile = true;
  }
  DumpFollower Follower() {
    platform::WatchRefusal refusal = platform::WatchRefusal::kNone;
    std::string why;
    std::string where;
    watched = platform.Watch(kPid, refusal, why);
    return DumpFollower(platform, platform, platform, settings, TestDumpOrigin(kPid),
                        watched->OpenOutputFile(where));
  }
  // A break whose dump the JVM appends to its output file at once.
  void Break(DumpFollower& follower, const dumps::BreakCause& cause, const std::string& printed) {
    follower.BeforeBreak();
    platform.watchedOutput += printed;
    follower.BreakSent(cause);
  }
  static void Run(DumpFollower& follower, int periods) {
    for (int i = 0; i < periods; ++i) follower.RunFor(200);
  }
  // The header of the first file saved, for a dump that `cause` brought.
  static std::string Header(const std::optional<dumps::BreakCause>& cause) {
    return dumps::DumpFileHeader(dumps::LocalTime{2026, 12, 15, 9, 26, 33, 412}, kPid,
                                 TestDumpOrigin(kPid), cause);
  }
  std::size_t BytesRead() const {
    std::size_t bytes = 0;
    for (const auto& read : platform.watchedOutputReads) bytes += read.second;
    return bytes;
  }
  std::map<std::string, std::string>& Saved() { return platform.folders["dumps"]; }

  platform::FakePlatform platform;
  WatchdogSettings settings;
  std::unique_ptr<platform::WatchedProcess> watched;
  const std::string jdk17{dumps::testdata::Fixture("jdk17")};
  const std::string temurin25{dumps::testdata::Fixture("temurin25")};
};

// The file holds an older dump and the program's lines; after the break it
// gains a line, the dump, and more lines. Only the dump is saved, with the
// header that names the break; nothing read goes to the output.
TEST_F(DumpFollowerTest, SavesTheDumpABreakBroughtAndOnlyIt) {
  platform.watchedOutput = "starting\n" + jdk17 + "a line of the program\n";
  DumpFollower follower = Follower();
  Run(follower, 5);
  Break(follower, Cause(1), "a line between\n" + temurin25 + "after the dump\nmore\n");
  Run(follower, 10);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[kFirstName], Header(Cause(1)) + temurin25);
  EXPECT_EQ(platform.output, "");
  EXPECT_TRUE(platform.EventsOf("pass").empty());
  EXPECT_TRUE(platform.EventsOf("warn").empty());
  // Its dump has ended: reading has stopped, and a dump asked for by hand
  // now is not read.
  EXPECT_FALSE(follower.following());
  const std::size_t reads = platform.watchedOutputReads.size();
  platform.watchedOutput += jdk17;
  Run(follower, 20);
  EXPECT_EQ(platform.watchedOutputReads.size(), reads);
  EXPECT_EQ(Saved().size(), 1u);
}

// An idle watchdog sleeps and asks nothing of the file, however it grows;
// the control: after a break it reads.
TEST_F(DumpFollowerTest, IdleItReadsNothing) {
  platform.watchedOutput = "log\n";
  platform.watchedOutputChanges = {{1000, std::nullopt, "more log\n" + jdk17},
                                   {3000, std::nullopt, "and more\n"}};
  DumpFollower follower = Follower();
  Run(follower, 50);
  EXPECT_EQ(platform.EventsOf("sleep"), std::vector<std::string>(50, "200"));
  EXPECT_EQ(platform.watchedOutputSizes, 0);
  EXPECT_TRUE(platform.watchedOutputReads.empty());
  EXPECT_TRUE(Saved().empty());
  Break(follower, Cause(1), jdk17);
  Run(follower, 1);
  ASSERT_FALSE(platform.watchedOutputReads.empty());
  // From the size just before the break.
  EXPECT_EQ(platform.watchedOutputReads[0].first,
            static_cast<std::int64_t>(platform.watchedOutput.size() - jdk17.size()));
  Run(follower, 10);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[kFirstName], Header(Cause(1)) + jdk17);
}

// A JVM may answer late (a long safepoint): its dump is saved as its break's
// whenever it begins, the note about a missing dump given once 10 s have
// passed, and then its header says how late it began. Until it begins, the
// break awaits it (no other break is to go out).
TEST_F(DumpFollowerTest, ALateDumpIsStillSaved) {
  struct Case {
    std::uint32_t afterMs;
    bool noted;
  };
  for (const Case c : {Case{4000, false}, Case{9600, false}, Case{12'000, true}}) {
    platform::FakePlatform fresh;
    platform = fresh;
    platform.watchedOutputIsFile = true;
    platform.watchedOutput = "log\n";
    DumpFollower follower = Follower();
    Run(follower, 3);
    EXPECT_FALSE(follower.awaitingDump());
    Break(follower, Cause(1), "a line\n");
    platform.watchedOutputChanges = {{600 + c.afterMs, std::nullopt, temurin25 + "after\n"}};
    Run(follower, static_cast<int>(c.afterMs / 200) - 1);
    EXPECT_TRUE(follower.awaitingDump()) << c.afterMs;
    Run(follower, 11);
    EXPECT_FALSE(follower.awaitingDump()) << c.afterMs;
    ASSERT_EQ(Saved().size(), 1u) << c.afterMs;
    dumps::BreakCause cause = Cause(1);
    if (c.noted) cause.lateMs = c.afterMs;
    EXPECT_EQ(Saved()[kFirstName], Header(cause) + temurin25) << c.afterMs;
    EXPECT_EQ(platform.EventsOf("warn"),
              c.noted ? std::vector<std::string>{kNoDumpWarning} : std::vector<std::string>{})
        << c.afterMs;
    EXPECT_FALSE(follower.following()) << c.afterMs;
  }
}

// No dump: the note once 10 s have passed since the break, not before, and
// once only; the file is read meanwhile.
TEST_F(DumpFollowerTest, NoDumpIsToldAfterTenSeconds) {
  DumpFollower follower = Follower();
  Break(follower, Cause(1), "nothing like a dump\n");
  Run(follower, 49);
  EXPECT_TRUE(platform.EventsOf("warn").empty());
  Run(follower, 1);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{kNoDumpWarning});
  Run(follower, 100);
  EXPECT_EQ(platform.EventsOf("warn").size(), 1u);
  EXPECT_TRUE(follower.following());
  EXPECT_FALSE(platform.watchedOutputReads.empty());
  EXPECT_TRUE(Saved().empty());
}

// logrotate's copytruncate cuts the file while a dump is awaited: reading
// starts again at its beginning, and the dump is saved.
TEST_F(DumpFollowerTest, AFileCutBeforeTheDumpIsReadFromItsBeginning) {
  std::string log;
  for (int i = 0; i < 2000; ++i) log += "line " + std::to_string(i) + " of the log\n";
  struct Case {
    const char* what;
    std::deque<platform::FakePlatform::OutputChange> changes;
  };
  const Case cases[] = {
      {"cut, then the dump",
       {{400, std::size_t{0}, "rotated\n"}, {800, std::nullopt, jdk17 + "after\n"}}},
      {"cut and the dump at once", {{400, std::size_t{0}, "rotated\n" + jdk17 + "after\n"}}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    platform = fresh;
    platform.watchedOutputIsFile = true;
    platform.watchedOutput = log;
    DumpFollower follower = Follower();
    Break(follower, Cause(1), "a line\n");
    platform.watchedOutputChanges = c.changes;
    Run(follower, 12);
    ASSERT_EQ(Saved().size(), 1u) << c.what;
    EXPECT_EQ(Saved()[kFirstName], Header(Cause(1)) + jdk17) << c.what;
    EXPECT_TRUE(std::any_of(platform.watchedOutputReads.begin(), platform.watchedOutputReads.end(),
                            [](const auto& read) { return read.first == 0; }))
        << c.what;
  }
}

// With THREADS the stacks of the threads listed before the break follow the
// dump on the console, under the file's name.
TEST_F(DumpFollowerTest, TheStacksOfTheBusiestThreadsAreShown) {
  DumpFollower follower = Follower();
  Break(follower, Cause(2, true), jdk17);
  Run(follower, 10);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[kFirstName], Header(Cause(2, true)) + jdk17);
  EXPECT_EQ(platform.output,
            dumps::BusiestThreadStacks(jdk17, kFirstName, *Cause(2, true).busiest));
  EXPECT_NE(platform.output.find("\tat DumpFixture.spin(DumpFixture.java:13)\n"),
            std::string::npos);
}

// The process ends while its dump is printed: what is left is read, and the
// dump is saved as far as it came. Without a dump awaited, the end reads
// nothing.
TEST_F(DumpFollowerTest, TheEndSavesADumpCutShort) {
  const std::string cut = jdk17.substr(0, jdk17.find('\n', 700) + 1);
  DumpFollower follower = Follower();
  Break(follower, Cause(1), cut);
  Run(follower, 2);
  EXPECT_TRUE(Saved().empty());
  platform.watchedOutput += "no line feed";
  follower.Finish();
  ASSERT_EQ(Saved().size(), 1u);
  const std::string& text = Saved()[kFirstName];
  EXPECT_EQ(text.substr(0, Header(Cause(1)).size() + cut.size()), Header(Cause(1)) + cut);
  EXPECT_NE(text.find(cut + "no line feed\n# The dump was cut short here"), std::string::npos);

  platform::FakePlatform fresh;
  platform = fresh;
  platform.watchedOutputIsFile = true;
  platform.watchedOutput = cut;
  DumpFollower idle = Follower();
  idle.Finish();
  EXPECT_EQ(platform.watchedOutputSizes, 0);
  EXPECT_TRUE(platform.watchedOutputReads.empty());
  EXPECT_TRUE(Saved().empty());
}

// A file that cannot be read is told once; reading stops until the next
// break, which reads again and saves its dump.
TEST_F(DumpFollowerTest, AFileThatCannotBeReadIsToldOnceAndReadAgainAtTheNextBreak) {
  for (const bool sizeFails : {false, true}) {
    platform::FakePlatform fresh;
    platform = fresh;
    platform.watchedOutputIsFile = true;
    DumpFollower follower = Follower();
    (sizeFails ? platform.watchedOutputSizeFails : platform.watchedOutputReadFails) = true;
    Break(follower, Cause(1), "a line\n");
    Run(follower, 3);
    EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{kOutputFileUnreadable})
        << sizeFails;
    EXPECT_FALSE(follower.following()) << sizeFails;
    // Its answer cannot be seen: it is not waited for.
    EXPECT_FALSE(follower.awaitingDump()) << sizeFails;
    const std::size_t reads = platform.watchedOutputReads.size();
    const int sizes = platform.watchedOutputSizes;
    Run(follower, 20);
    EXPECT_EQ(platform.watchedOutputReads.size(), reads) << sizeFails;
    EXPECT_EQ(platform.watchedOutputSizes, sizes) << sizeFails;
    // Still failing at the next break: not told again.
    Break(follower, Cause(2), "x\n");
    Run(follower, 3);
    EXPECT_EQ(platform.EventsOf("warn").size(), 1u) << sizeFails;
    platform.watchedOutputSizeFails = false;
    platform.watchedOutputReadFails = false;
    Break(follower, Cause(3), jdk17);
    Run(follower, 10);
    ASSERT_EQ(Saved().size(), 1u) << sizeFails;
    EXPECT_EQ(Saved()[kFirstName], Header(Cause(3)) + jdk17) << sizeFails;
  }
}

// A log that grows fast is read a bounded amount a period, in bounded reads,
// and caught up with over the periods: the dump behind it is found.
TEST_F(DumpFollowerTest, AFastLogIsReadABoundedAmountAPeriod) {
  std::string log;
  while (log.size() < 3 * DumpFollower::kMostReadInAPeriod) {
    log += "a line of a busy log " + std::to_string(log.size()) + "\n";
  }
  DumpFollower follower = Follower();
  Break(follower, Cause(1), log + temurin25);
  Run(follower, 1);
  EXPECT_EQ(BytesRead(), DumpFollower::kMostReadInAPeriod);
  for (const auto& read : platform.watchedOutputReads) {
    EXPECT_LE(read.second, DumpFollower::kReadSize);
  }
  EXPECT_TRUE(Saved().empty());
  Run(follower, 10);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[kFirstName], Header(Cause(1)) + temurin25);
}

// A break that goes out while the dump of the one before has not ended, or
// not begun, does not move reading on: the dumps printed meanwhile are all
// read and saved, each as the keeper gives it its break.
TEST_F(DumpFollowerTest, ReadingGoesOnAcrossTheNextBreak) {
  // Begun, not ended, at the next break.
  DumpFollower follower = Follower();
  Break(follower, Cause(1), jdk17.substr(0, 1000));
  Run(follower, 2);
  Break(follower, Cause(2), jdk17.substr(1000) + "a line\n" + temurin25);
  Run(follower, 10);
  std::vector<std::string> texts;
  for (const auto& entry : Saved()) texts.push_back(entry.second);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], Header(Cause(1)) + jdk17);
  EXPECT_NE(texts[1].find("# Break 2 of this run"), std::string::npos);
  EXPECT_EQ(texts[1].substr(texts[1].size() - temurin25.size()), temurin25);

  // Not begun at the next break: the late dump, printed just before it, is
  // still read.
  platform::FakePlatform fresh;
  platform = fresh;
  platform.watchedOutputIsFile = true;
  DumpFollower late = Follower();
  Break(late, Cause(1), "a line\n");
  Run(late, 2);
  platform.watchedOutput += jdk17;
  Break(late, Cause(2), temurin25);
  Run(late, 10);
  texts.clear();
  for (const auto& entry : Saved()) texts.push_back(entry.second);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].substr(texts[0].size() - jdk17.size()), jdk17);
  EXPECT_EQ(texts[1].substr(texts[1].size() - temurin25.size()), temurin25);
}

// Breaks sent through a FollowedProcess go to the process, each after the
// follower has remembered where the file ended: the dump the break brings is
// saved, the log before it is not; a break that finds no receiver brings no
// reading. The process's other answers are its own.
TEST_F(DumpFollowerTest, ABreakThroughAFollowedProcessIsFollowed) {
  platform.watchedOutput = "starting\n" + jdk17 + "a line\n";
  platform.watchedOutputAfterBreak = {"a line between\n" + temurin25 + "after\n"};
  platform.breakOutcomes = {platform::BreakOutcome::kNoReceiver, platform::BreakOutcome::kSent};
  platform.watchedCatches = {false};
  platform.watchedEnded = {true};
  DumpFollower follower = Follower();
  FollowedProcess followed(*watched, follower);
  EXPECT_EQ(followed.processId(), kPid);
  EXPECT_FALSE(followed.CatchesBreak());
  EXPECT_TRUE(followed.HasEnded());
  std::string where;
  EXPECT_NE(followed.OpenOutputFile(where), nullptr);

  EXPECT_EQ(followed.SendBreak().outcome, platform::BreakOutcome::kNoReceiver);
  Run(follower, 5);
  EXPECT_TRUE(platform.watchedOutputReads.empty());
  EXPECT_EQ(followed.SendBreak().outcome, platform::BreakOutcome::kSent);
  follower.BreakSent(Cause(1));
  Run(follower, 10);
  EXPECT_EQ(platform.EventsOf("break-one"), std::vector<std::string>(2, std::to_string(kPid)));
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[kFirstName], Header(Cause(1)) + temurin25);
}

}  // namespace
