#include "linux/process_group.h"

#include <gtest/gtest.h>

namespace {

TEST(NamesOneProcessGroupTest, NeitherTheOwnGroupNorEveryProcessNorPastAPid) {
  const struct {
    std::uint32_t id;
    bool one;
  } cases[] = {
      {0, false},                               // the sender's own group
      {1, false},                               // every process
      {2, true},                                // the smallest other
      {4242, true},        {2147483647, true},  // the largest pid_t
      {2147483648, false},                      // past it: a negative pid_t
      {4294967295, false},                      // -1 as a pid_t: every process
  };
  for (const auto& c : cases) EXPECT_EQ(platform::NamesOneProcessGroup(c.id), c.one) << c.id;
}

}  // namespace
