// The plain reading behind --all's search: /proc/loadavg's last id, a
// listing's records, where a listing stands before an id, and which new ids
// are looked up as threads.
#include "linux/jvm_search_parsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

TEST(LastGivenId, IsTheFifthField) {
  EXPECT_EQ(LastGivenId("0.20 0.18 0.12 1/131 4821\n"), 4821u);
  EXPECT_EQ(LastGivenId("0.00 0.00 0.00 2/90 4294967295\n"), 4294967295u);
  EXPECT_EQ(LastGivenId("0.00 0.00 0.00 2/90 4294967296\n"), std::nullopt);
  EXPECT_EQ(LastGivenId("0.00 0.00 0.00 2/90\n"), std::nullopt);
  EXPECT_EQ(LastGivenId("0.00 0.00 0.00 2/90 12x\n"), std::nullopt);
  EXPECT_EQ(LastGivenId(""), std::nullopt);
}

// One getdents64 record: inode, position after it, length, type, name.
std::string Record(const char* name, std::int64_t next, std::uint16_t padTo = 0) {
  std::string record(19, '\0');
  const std::uint64_t inode = 7;
  std::memcpy(record.data(), &inode, 8);
  std::memcpy(record.data() + 8, &next, 8);
  record += name;
  record += '\0';
  while (record.size() % 8 != 0 || record.size() < padTo) record += '\0';
  const auto length = static_cast<std::uint16_t>(record.size());
  std::memcpy(record.data() + 16, &length, 2);
  return record;
}

TEST(ReadIdEntries, TakesTheProcessesAndTheirPositions) {
  const std::string bytes = Record(".", 1) + Record("..", 2) + Record("self", 257) +
                            Record("thread-self", 258) + Record("1", 260) + Record("259", 12001) +
                            Record("11743", 12003) + Record("0", 5) + Record("12a", 6);
  std::vector<IdEntry> ids;
  ASSERT_TRUE(ReadIdEntries(bytes, ids));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].id, 1u);
  EXPECT_EQ(ids[0].next, 260);
  EXPECT_EQ(ids[1].id, 259u);
  EXPECT_EQ(ids[2].id, 11743u);
  EXPECT_EQ(ids[2].next, 12003);
}

TEST(ReadIdEntries, StopsAtARecordThatDoesNotFit) {
  std::string bytes = Record("42", 300) + Record("43", 301);
  std::vector<IdEntry> ids;
  EXPECT_FALSE(ReadIdEntries(bytes.substr(0, bytes.size() - 3), ids));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].id, 42u);
  std::string zeroLength = Record("44", 302);
  zeroLength[16] = zeroLength[17] = '\0';
  ids.clear();
  EXPECT_FALSE(ReadIdEntries(zeroLength, ids));
  EXPECT_TRUE(ids.empty());
}

TEST(IdPositionOffset, IsWhatEachTwoEntriesShow) {
  // The kernel's listing: a process stands at its id plus 258.
  EXPECT_EQ(IdPositionOffset({{1, 260}, {2, 270}, {12, 1013}, {755, 1014}}), 258);
  EXPECT_EQ(IdPositionOffset({{1, 260}, {2, 270}, {12, 270}}), 258);
  EXPECT_EQ(IdPositionOffset({{1, 260}, {2, 271}, {12, 272}}), std::nullopt);
  EXPECT_EQ(IdPositionOffset({{1, 260}}), std::nullopt);
  EXPECT_EQ(IdPositionOffset({}), std::nullopt);
}

TEST(GivenBetween, GoesRoundAtTheEnd) {
  EXPECT_TRUE(GivenBetween(11, 10, 20));
  EXPECT_TRUE(GivenBetween(20, 10, 20));
  EXPECT_FALSE(GivenBetween(10, 10, 20));
  EXPECT_FALSE(GivenBetween(21, 10, 20));
  EXPECT_TRUE(GivenBetween(32000, 30000, 400));
  EXPECT_TRUE(GivenBetween(300, 30000, 400));
  EXPECT_FALSE(GivenBetween(500, 30000, 400));
  EXPECT_FALSE(GivenBetween(30000, 30000, 400));
  EXPECT_FALSE(GivenBetween(10, 10, 10));
}

TEST(UnlistedIds, AreTheIdsNotListed) {
  EXPECT_EQ(UnlistedIds(10, 16, 32767, {12, 15}, 100),
            (std::vector<std::uint32_t>{11, 13, 14, 16}));
  // Listed ids outside the stretch change nothing.
  EXPECT_EQ(UnlistedIds(10, 13, 32767, {1, 12, 900}, 100), (std::vector<std::uint32_t>{11, 13}));
  EXPECT_TRUE(UnlistedIds(10, 12, 32767, {11, 12}, 100).empty());
  EXPECT_TRUE(UnlistedIds(10, 10, 32767, {}, 100).empty());
}

TEST(UnlistedIds, GoRoundAtTheEnd) {
  EXPECT_EQ(UnlistedIds(32765, 3, 32767, {32767, 2}, 100),
            (std::vector<std::uint32_t>{32766, 1, 3}));
}

TEST(UnlistedIds, AreSpreadEvenlyBeyondTheBound) {
  // 1000 unlisted ids, 10 picked: every hundredth, the first among them.
  const std::vector<std::uint32_t> picked = UnlistedIds(0, 1000, 32767, {}, 10);
  ASSERT_EQ(picked.size(), 10u);
  for (std::size_t i = 0; i < picked.size(); ++i) EXPECT_EQ(picked[i], 1 + 100 * i);
  // Listed ids between them shift the count, not the stride's sense.
  const std::vector<std::uint32_t> around = UnlistedIds(0, 9, 32767, {2, 3, 4}, 3);
  EXPECT_EQ(around, (std::vector<std::uint32_t>{1, 6, 8}));
}

}  // namespace
}  // namespace platform
