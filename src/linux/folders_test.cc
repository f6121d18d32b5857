// The held folders on Linux: links planted by another user are not
// followed, folders that others may write in are refused, another user's
// folder is held with a warning, a folder made is closed to others.
#include "linux/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeldFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/watchdog-held-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    // mkdtemp makes it 0700; its parts below get their modes in each test.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  std::string warning;
  std::string whyNot;
};

// A planted temporary name of the earlier fixed form, and a link where the
// file's own name stands before its first write: neither is followed, the
// files they point to stay as they were.
TEST_F(HeldFolderTest, PlantedLinksAreNotFollowed) {
  const fs::path folder = root / "metrics";
  fs::create_directory(folder);
  const fs::path victim = root / "victim";
  { std::ofstream(victim) << "root's"; }
  fs::create_symlink(victim, folder / ".jvm.prom.tmp");
  platform::PosixFolders folders;
  const auto held = folders.HoldFolder(folder.string(), false, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("jvm.prom", "metrics\n", whyNot)) << whyNot;
  EXPECT_EQ(Read(victim), "root's");
  EXPECT_EQ(Read(folder / "jvm.prom"), "metrics\n");
  // The rename replaced the name itself, whatever stood there.
  fs::create_symlink(victim, folder / "two.prom");
  ASSERT_TRUE(held->WriteFileWhole("two.prom", "two\n", whyNot)) << whyNot;
  EXPECT_FALSE(fs::is_symlink(folder / "two.prom"));
  EXPECT_EQ(Read(victim), "root's");
  // No temporary file is left, and the planted link is listed as no
  // regular file, and not removed.
  std::vector<platform::FolderFile> files;
  ASSERT_TRUE(held->ListFiles(files, whyNot)) << whyNot;
  ASSERT_EQ(files.size(), 3u);
  for (const platform::FolderFile& file : files) {
    EXPECT_EQ(file.regular, file.name != ".jvm.prom.tmp") << file.name;
  }
  EXPECT_FALSE(held->RemoveFile(".jvm.prom.tmp", whyNot));
  EXPECT_TRUE(fs::is_symlink(folder / ".jvm.prom.tmp"));
  EXPECT_TRUE(fs::exists(victim));
}

// Links planted at the temporary names the write will draw (the random
// source a test's): each is passed over for the next name, none followed,
// and the file takes its name from the third.
TEST_F(HeldFolderTest, LinksPlantedAtTheDrawnNamesArePassedOver) {
  const fs::path folder = root / "metrics";
  fs::create_directory(folder);
  const fs::path victim = root / "victim";
  { std::ofstream(victim) << "root's"; }
  const std::vector<std::string> drawn = {"AAAAAA", "BBBBBB", "CCCCCC"};
  std::size_t draws = 0;
  platform::PosixFolders folders([&] { return drawn.at(std::min(draws++, drawn.size() - 1)); });
  for (const char* planted : {".jvm.prom.AAAAAA.tmp", ".jvm.prom.BBBBBB.tmp"})
    fs::create_symlink(victim, folder / planted);
  const auto held = folders.HoldFolder(folder.string(), false, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("jvm.prom", "metrics\n", whyNot)) << whyNot;
  EXPECT_EQ(draws, 3u);
  EXPECT_EQ(Read(victim), "root's");
  EXPECT_EQ(Read(folder / "jvm.prom"), "metrics\n");
  for (const char* planted : {".jvm.prom.AAAAAA.tmp", ".jvm.prom.BBBBBB.tmp"})
    EXPECT_TRUE(fs::is_symlink(folder / planted)) << planted;
  EXPECT_FALSE(fs::exists(folder / ".jvm.prom.CCCCCC.tmp"));
}

// In a sticky folder (as /tmp) the listing tells the watchdog's own files
// from those of another user (made so with chown, as root).
TEST_F(HeldFolderTest, TheListingTellsItsOwnFilesFromOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  const fs::path folder = root / "shared";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  platform::PosixFolders folders;
  const auto held = folders.HoldFolder(folder.string(), false, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("own.txt", "own\n", whyNot)) << whyNot;
  { std::ofstream(folder / "planted.txt") << "planted"; }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown((folder / "planted.txt").c_str(), kNobody, kNobody), 0);
  std::vector<platform::FolderFile> files;
  ASSERT_TRUE(held->ListFiles(files, whyNot)) << whyNot;
  ASSERT_EQ(files.size(), 2u);
  for (const platform::FolderFile& file : files) {
    EXPECT_EQ(file.own, file.name == "own.txt") << file.name;
  }
}

// The folder's path a link to another folder: refused, and nothing written
// there; a folder made is made closed to others.
TEST_F(HeldFolderTest, AFolderThatIsALinkIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "dumps");
  platform::PosixFolders folders;
  EXPECT_FALSE(folders.HoldFolder((root / "dumps").string(), true, warning, whyNot));
  EXPECT_EQ(whyNot, (root / "dumps").string() +
                        ": a symbolic link, not a folder (no link is followed there)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  const fs::path made = root / "made" / "dumps";
  const mode_t mask = ::umask(022);
  const bool madeHeld = folders.HoldFolder(made.string(), true, warning, whyNot) != nullptr;
  ::umask(mask);
  ASSERT_TRUE(madeHeld) << whyNot;
  for (const fs::path& each : {made, made.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(each.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777U, 0750U) << each;
  }
}

// A link one level above the folder: another user's is refused (nothing
// made in its target), root's is followed (as /var/run -> /run).
TEST_F(HeldFolderTest, ALinkAboveIsFollowedOnlyWhereRootsOrOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  const fs::path target = root / "target";
  fs::create_directory(target);
  const fs::path link = root / "link";
  fs::create_directory_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  platform::PosixFolders folders;
  const std::string dumps = (link / "made" / "dumps").string();
  EXPECT_FALSE(folders.HoldFolder(dumps, true, warning, whyNot));
  EXPECT_EQ(whyNot, dumps + ": " + link.string() +
                        " is a symbolic link of another user's (uid 65534), not followed");
  EXPECT_TRUE(fs::is_empty(target));
  std::string above;
  EXPECT_EQ(folders.LookAtFolder(dumps, above, whyNot), platform::PathState::kNotFolder);
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  const auto held = folders.HoldFolder(dumps, true, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("a.txt", "a", whyNot)) << whyNot;
  EXPECT_EQ(Read(target / "made" / "dumps" / "a.txt"), "a");
  EXPECT_EQ(warning, "");
}

// Others may write in the folder, or in one above it, without the sticky
// bit: refused with the reason; with the sticky bit (as /tmp): held.
TEST_F(HeldFolderTest, FoldersOthersMayWriteInAreRefusedUnlessSticky) {
  const fs::path open = root / "open";
  const fs::path below = open / "dumps";
  fs::create_directories(below);
  fs::permissions(open, static_cast<fs::perms>(0777));
  platform::PosixFolders folders;
  EXPECT_FALSE(folders.HoldFolder(open.string(), false, warning, whyNot));
  EXPECT_EQ(whyNot, open.string() +
                        ": others may write in it (mode 0777, without the sticky bit) and "
                        "replace its files; not used");
  EXPECT_FALSE(folders.HoldFolder(below.string(), false, warning, whyNot));
  EXPECT_EQ(whyNot, below.string() + ": others may write in the folder above it " + open.string() +
                        " (mode 0777, without the sticky bit) and replace its files; not used");
  fs::permissions(open, static_cast<fs::perms>(01777));
  whyNot.clear();
  EXPECT_TRUE(folders.HoldFolder(open.string(), false, warning, whyNot)) << whyNot;
  EXPECT_TRUE(folders.HoldFolder(below.string(), false, warning, whyNot)) << whyNot;
  EXPECT_EQ(warning, "");
}

// A folder owned by another user (as root: chown to nobody): held, with a
// warning, given at its first holding only.
TEST_F(HeldFolderTest, AnotherUsersFolderIsHeldWithAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  const fs::path folder = root / "theirs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  platform::PosixFolders folders;
  const auto held = folders.HoldFolder(folder.string(), false, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  EXPECT_EQ(warning, "the folder " + folder.string() +
                         " is owned by another user (uid 65534); the watchdog writes its files "
                         "there all the same, through the folder held open, where no link is "
                         "followed");
  EXPECT_TRUE(held->WriteFileWhole("a.txt", "a", whyNot)) << whyNot;
  std::string again;
  EXPECT_EQ(folders.HoldFolder(folder.string(), false, again, whyNot), held);
  EXPECT_EQ(again, "");
}

}  // namespace
