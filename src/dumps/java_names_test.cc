#include "dumps/java_names.h"

#include <gtest/gtest.h>

#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::testdata::Fixture;

std::vector<std::string> Names(const std::vector<ThreadUse>& threads) {
  std::vector<std::string> names;
  names.reserve(threads.size());
  for (const ThreadUse& thread : threads) names.push_back(thread.name);
  return names;
}

// The list as the system named its threads (15 bytes of a name on Linux),
// then as the dump names them, in JDK 17's form (nid=0x...) and JDK 25's
// (nid=decimal, the id in brackets too).
TEST(NameAsTheDumpTest, ListedThreadsTakeTheirJavaNamesByTheirIds) {
  struct DumpCase {
    const char* fixture;
    std::uint32_t processId, busy, compiler, named, gone;
  };
  const DumpCase cases[] = {
      {"jdk17", 8032, 0x1f7e, 0x1f75, 0x1f81, 0x3039},
      {"temurin25", 8393, 8434, 8424, 8436, 12345},
  };
  for (const DumpCase& c : cases) {
    dumps::BreakCause cause;
    cause.busiest = BusiestList{c.processId,
                                2000,
                                {{c.compiler, "C2 CompilerThre", 19'000'000},
                                 {c.busy, "dumps-busy", 18'000'000},
                                 {c.named, "a", 100},
                                 {c.gone, "gone-thread", 10},
                                 {c.processId, "java", 0}}};
    cause.thread = ThreadUse{c.compiler, "C2 CompilerThre", 0};
    dumps::NameAsTheDump(Fixture(c.fixture), cause);
    // A name that holds a line feed and quotes is taken whole; a thread the
    // dump does not show (ended, or the launcher's native one) keeps its
    // name, and every thread its id, time and place.
    EXPECT_EQ(Names(cause.busiest->threads),
              (std::vector<std::string>{"C2 CompilerThread0", "dumps-busy",
                                        "a\n\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable",
                                        "gone-thread", "java"}))
        << c.fixture;
    EXPECT_EQ(cause.busiest->threads[0].id, c.compiler);
    EXPECT_EQ(cause.busiest->threads[0].used, 19'000'000u);
    ASSERT_TRUE(cause.thread);
    EXPECT_EQ(cause.thread->name, "C2 CompilerThread0") << c.fixture;
  }
}

TEST(NameAsTheDumpTest, WithoutADumpTheNamesStay) {
  dumps::BreakCause cause;
  cause.busiest = BusiestList{8032, 2000, {{0x1f75, "C2 CompilerThre", 1}}};
  cause.thread = ThreadUse{0x1f75, "C2 CompilerThre", 0};
  // Not a dump (no time line), and a dump cut before its threads.
  const std::string cut(Fixture("jdk17").substr(0, 100));
  for (const std::string_view text :
       {std::string_view("C2 CompilerThread0 nid=0x1f75\n"), std::string_view(cut)}) {
    dumps::BreakCause named = cause;
    dumps::NameAsTheDump(text, named);
    EXPECT_EQ(named.busiest->threads[0].name, "C2 CompilerThre");
    EXPECT_EQ(named.thread->name, "C2 CompilerThre");
  }
}

}  // namespace
