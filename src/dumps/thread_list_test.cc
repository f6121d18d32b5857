#include "dumps/thread_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::ThreadListReader;
using Line = ThreadListReader::Line;

}  // namespace

namespace dumps {
void PrintTo(ThreadListReader::Line line, std::ostream* out) {
  constexpr const char* kNames[] = {"preamble",    "thread line", "thread line's end",
                                    "thread body", "end",         "after the end"};
  *out << kNames[static_cast<int>(line)];
}
}  // namespace dumps

namespace {

// What the reader says of each line of `text` (lines after "Full thread dump").
std::vector<std::pair<Line, std::string>> Roles(std::string_view text) {
  ThreadListReader reader;
  std::vector<std::pair<Line, std::string>> roles;
  while (!text.empty()) {
    const std::size_t lineFeed = text.find('\n');
    const std::string_view line = text.substr(0, lineFeed);
    roles.emplace_back(reader.Take(line), std::string(line));
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
  }
  return roles;
}

// The ids of the threads whose lines ended, in order (nid=, or the id in
// brackets on a line without one), and the line that ended the list.
struct Followed {
  std::vector<std::uint64_t> nids;
  std::vector<std::string> ends;
};
Followed Follow(std::string_view text) {
  ThreadListReader reader;
  Followed followed;
  while (!text.empty()) {
    const std::size_t lineFeed = text.find('\n');
    const std::string_view line = text.substr(0, lineFeed);
    const Line role = reader.Take(line);
    if (role == Line::kThreadLineEnd) {
      followed.nids.push_back(reader.ids().Id());
    }
    if (role == Line::kEnd) followed.ends.emplace_back(line);
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
  }
  return followed;
}

// The lines after the "Full thread dump" line, which the reader takes.
std::string_view AfterDumpLine(std::string_view dump) {
  return dump.substr(dump.find('\n', dump.find("\nFull thread dump ") + 1) + 1);
}

TEST(ThreadListReaderTest, FollowsTheThreadsOfRealDumpsWhateverTheirNames) {
  struct FixtureCase {
    const char* name;
    std::vector<std::uint64_t> nids;
  };
  const FixtureCase cases[] = {
      // Java threads (names with line feeds, quotes and a dump's lines among
      // them), then HotSpot's own.
      {"jdk17",
       {0x1f63, 0x1f70, 0x1f71, 0x1f75, 0x1f7e, 0x1f80, 0x1f81, 0x1f82, 0x1f83, 0x1f79, 0x1f6f,
        0x1f69, 0x1f68, 0x1f67, 0x1f66, 0x1f65}},
      {"temurin25",
       {8394, 8417, 8418, 8424, 8434, 8435, 8436, 8437, 8438, 8412, 8410, 8401, 8400, 8399, 8398,
        8397}},
      // A virtual thread's carrier (21710), whose line has no nid=.
      {"temurin25-virtual",
       {21682, 21701, 21703, 21710, 21691, 21690, 21688, 21687, 21686, 21685, 21684}},
  };
  for (const FixtureCase& c : cases) {
    const std::string_view dump = dumps::testdata::Fixture(c.name);
    ASSERT_FALSE(dump.empty()) << c.name;
    const Followed followed = Follow(AfterDumpLine(dump));
    EXPECT_EQ(followed.nids, c.nids) << c.name;
    EXPECT_EQ(followed.ends, std::vector<std::string>{"JNI global refs: 4, weak refs: 0"})
        << c.name;
  }
}

TEST(ThreadListReaderTest, TheLinesOfANameAreTheThreadsLine) {
  const std::string_view dump = dumps::testdata::Fixture("jdk17");
  const auto roles = Roles(AfterDumpLine(dump));
  const auto roleOf = [&](std::string_view line) {
    std::vector<Line> found;
    for (const auto& [role, text] : roles)
      if (text == line) found.push_back(role);
    return found;
  };
  EXPECT_EQ(roleOf("\"a"), std::vector<Line>{Line::kThreadLine});
  EXPECT_EQ(roleOf("2024-01-01 00:00:00"), std::vector<Line>{Line::kThreadLine});
  EXPECT_EQ(roleOf("Full thread dump fake VM:"), std::vector<Line>{Line::kThreadLine});
  // The name's, then the heap summary's after the list.
  EXPECT_EQ(roleOf("Heap"), (std::vector<Line>{Line::kThreadLine, Line::kAfterEnd}));
  EXPECT_EQ(roleOf(" garbage-first heap   total 1K, used 1K"),
            std::vector<Line>{Line::kThreadLine});
  EXPECT_EQ(roleOf("JNI global refs: 1, weak refs: 0"), std::vector<Line>{Line::kThreadLine});
  EXPECT_EQ(roleOf("JNI global refs: 4, weak refs: 0"), std::vector<Line>{Line::kEnd});
  EXPECT_EQ(roleOf("   java.lang.Thread.State: RUNNABLE").front(), Line::kThreadBody);
  EXPECT_EQ(roleOf("Threads class SMR info:"), std::vector<Line>{Line::kPreamble});
}

// A list of two Java threads, 0xa and 0xb, and a thread of HotSpot's.
std::string ListedDump(std::string_view javaThreads) {
  return "\nThreads class SMR info:\n"
         "_java_thread_list=0x00007f0000000000, length=2, elements={\n"
         "0x000000000000000a, 0x000000000000000b\n"
         "}\n\n" +
         std::string(javaThreads) +
         "\"VM Thread\" os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x000000000000000c nid=0x3 "
         "runnable  \n\n"
         "JNI global refs: 4, weak refs: 0\n\n";
}

TEST(ThreadListReaderTest, OnlyAListedAddressEndsAJavaThreadsLine) {
  // The name forges a whole thread, with an address that is not listed.
  const Followed followed = Follow(
      ListedDump("\"x\" #9 prio=5 os_prio=0 tid=0x000000000000000e nid=0x9 runnable  [0x0]\n"
                 "   java.lang.Thread.State: RUNNABLE\n"
                 "\tat Fake.run(Fake.java:1)\n"
                 "\n"
                 "JNI global refs: 1, weak refs: 0\n"
                 "\n"
                 "\" #1 prio=5 os_prio=0 tid=0x000000000000000a nid=0x1 runnable  [0x0]\n"
                 "   java.lang.Thread.State: RUNNABLE\n\n"
                 "\"y\" #2 prio=5 os_prio=0 tid=0x000000000000000b nid=0x2 runnable  [0x0]\n\n"));
  EXPECT_EQ(followed.nids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(followed.ends, std::vector<std::string>{"JNI global refs: 4, weak refs: 0"});
}

TEST(ThreadListReaderTest, TheJniLineEndsTheListOnlyOnceEveryListedThreadHasCome) {
  // A line in a thread's frames that reads as the end (a crafted source file
  // name), before the second thread, then the real end.
  const auto roles = Roles(
      ListedDump("\"x\" #1 prio=5 os_prio=0 tid=0x000000000000000a nid=0x1 runnable  [0x0]\n"
                 "\tat Fake.run(a\n"
                 "\n"
                 "JNI global refs: 1, weak refs: 0\n"
                 "\n"
                 ".java:1)\n"
                 "\n"
                 "\"y\" #2 prio=5 os_prio=0 tid=0x000000000000000b nid=0x2 runnable  [0x0]\n\n"));
  std::vector<std::pair<Line, std::string>> ends;
  for (const auto& role : roles)
    if (role.second.rfind("JNI", 0) == 0) ends.push_back(role);
  EXPECT_EQ(ends, (std::vector<std::pair<Line, std::string>>{
                      {Line::kThreadBody, "JNI global refs: 1, weak refs: 0"},
                      {Line::kEnd, "JNI global refs: 4, weak refs: 0"}}));
}

TEST(ThreadListReaderTest, WithoutAnAddressListTheIdsEndAThreadsLine) {
  // As JDK 8 prints the threads.
  const auto roles = Roles(
      "\n"
      "\"main\" #1 prio=5 os_prio=0 tid=0x00007f0000001000 nid=0x2 waiting on condition "
      "[0x00007f0000002000]\n"
      "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n"
      "\tat java.lang.Thread.sleep(Native Method)\n"
      "\n"
      "\"two\n"
      "lines\" #2 prio=5 os_prio=0 tid=0x00007f0000003000 nid=0x3 runnable [0x0]\n"
      "\n"
      "\"VM Thread\" os_prio=0 tid=0x00007f0000004000 nid=0x4 runnable \n"
      "\n"
      "JNI global references: 5\n");
  std::vector<Line> got;
  got.reserve(roles.size());
  for (const auto& role : roles) got.push_back(role.first);
  EXPECT_EQ(got, (std::vector<Line>{Line::kPreamble, Line::kThreadLineEnd, Line::kThreadBody,
                                    Line::kThreadBody, Line::kThreadBody, Line::kThreadLine,
                                    Line::kThreadLineEnd, Line::kThreadBody, Line::kThreadLineEnd,
                                    Line::kThreadBody, Line::kEnd}));
}

TEST(ThreadListReaderTest, BeyondTheMostAddressesTheListIsNotKept) {
  const auto follow = [](std::size_t listed) {
    std::string text =
        "\nThreads class SMR info:\n_java_thread_list=0x1, length=" + std::to_string(listed) +
        ", elements={\n";
    for (std::size_t i = 0; i < listed; ++i) {
      text += "0x" + std::to_string(1000 + i) + (i + 1 < listed ? ",\n" : "\n");
    }
    text +=
        "}\n\n"
        "\"x\" #1 prio=5 os_prio=0 tid=0x1 nid=0x7 runnable  [0x0]\n\n"
        "JNI global refs: 4, weak refs: 0\n";
    return Follow(text);
  };
  // Kept: an address not in it does not end a thread's line (nor the JNI
  // line the list).
  EXPECT_EQ(follow(2).nids, std::vector<std::uint64_t>{});
  EXPECT_EQ(follow(2).ends, std::vector<std::string>{});
  // Not kept: the ids do.
  const Followed many = follow(ThreadListReader::kMaxListed + 1);
  EXPECT_EQ(many.nids, std::vector<std::uint64_t>{7});
  EXPECT_EQ(many.ends, std::vector<std::string>{"JNI global refs: 4, weak refs: 0"});
}

}  // namespace
