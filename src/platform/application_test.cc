/*
 * Checks titles cut from paths of both slash styles against a table.
 */
#include "platform/application.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TitleFromPathTest, FileNameWithoutFolderOrExtension) {
  // Only the last extension goes: "odd.name.v2.exe" keeps ".v2", cut after the last slash of
  // either kind.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/jvm-watchdog", "jvm-watchdog"},
      {"C:\\Tools\\jvm-watchdog.exe", "jvm-watchdog"},
      {"C:\\Tools/odd.name.v2.exe", "odd.name.v2"},
      {"jvm-watchdog", "jvm-watchdog"},
      {"/opt/.hidden", ".hidden"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(TitleFromPath(path), title) << path;
}

}  // namespace
}  // namespace platform
