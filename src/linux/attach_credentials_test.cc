// Acting as a JVM's user as root: the supplementary groups are the JVM's
// while the request acts, and the watchdog's own again after it, also where
// the system refused a part of it. Skipped where the tests do not run as
// root.
#include "linux/attach_credentials.h"

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::vector<gid_t> Groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  groups.resize(
      static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  return groups;
}

class ActingAsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    saved_ = Groups();
    // Root's groups, as sudo leaves them.
    const std::vector<gid_t> roots{0, 4999};
    ASSERT_EQ(::setgroups(roots.size(), roots.data()), 0);
  }
  void TearDown() override {
    if (::geteuid() == 0) static_cast<void>(::setgroups(saved_.size(), saved_.data()));
  }
  std::vector<gid_t> saved_;
};

TEST_F(ActingAsTest, TheJvmsGroupsWhileActingAndTheOwnAfter) {
  std::string why;
  {
    const std::unique_ptr<ActingAs> acting = ActingAs::Take(4243, 4243, {4244, 4245}, why);
    ASSERT_NE(acting, nullptr) << why;
    EXPECT_EQ(::geteuid(), 4243u);
    EXPECT_EQ(::getegid(), 4243u);
    EXPECT_EQ(Groups(), (std::vector<gid_t>{4244, 4245}));
  }
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getegid(), 0u);
  EXPECT_EQ(Groups(), (std::vector<gid_t>{0, 4999}));
  // A JVM with no supplementary group: none while acting.
  {
    const std::unique_ptr<ActingAs> acting = ActingAs::Take(4243, 4243, {}, why);
    ASSERT_NE(acting, nullptr) << why;
    EXPECT_EQ(Groups(), std::vector<gid_t>{});
  }
  EXPECT_EQ(Groups(), (std::vector<gid_t>{0, 4999}));
}

TEST_F(ActingAsTest, TheOwnUserKeepsItsGroupsAndARefusalChangesNothing) {
  std::string why;
  {
    // Root acting as root: nothing changes, setgroups is not called.
    const std::unique_ptr<ActingAs> acting = ActingAs::Take(0, 4243, {4244}, why);
    ASSERT_NE(acting, nullptr) << why;
    EXPECT_EQ(::getegid(), 4243u);
    EXPECT_EQ(Groups(), (std::vector<gid_t>{0, 4999}));
  }
  EXPECT_EQ(::getegid(), 0u);
  // More groups than the system takes: refused, with the reason, and the
  // watchdog's own ids and groups are as they were.
  const std::vector<gid_t> tooMany(static_cast<std::size_t>(::sysconf(_SC_NGROUPS_MAX)) + 1, 4244);
  EXPECT_EQ(ActingAs::Take(4243, 4243, tooMany, why), nullptr);
  EXPECT_NE(why.find("setgroups"), std::string::npos) << why;
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getegid(), 0u);
  EXPECT_EQ(Groups(), (std::vector<gid_t>{0, 4999}));
}

}  // namespace
}  // namespace platform
