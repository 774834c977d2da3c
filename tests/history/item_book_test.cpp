#include "history/item_book.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::vector<ItemId> idsOf(const ListChange& c) {
  std::vector<ItemId> ids;
  for (const ListEntry& e : c.entries) ids.push_back(e.id);
  return ids;
}

std::vector<int> positionsOf(const ListChange& c) {
  std::vector<int> p;
  for (const ListEntry& e : c.entries) p.push_back(e.position);
  return p;
}

TEST(ItemBook, importKeepsTheItemsOfTitlesThatStay) {
  ItemBook book;
  const ListChange first = book.replace({"甲", "乙", "甲", "丙"}, 1000);
  EXPECT_EQ(idsOf(first), (std::vector<ItemId>{1, 2, 3, 4}));
  for (const ListEntry& e : first.entries) EXPECT_TRUE(e.isNew);
  book.recordCheck(0, CheckVerdict::Indexed, "3", "", 2000);

  // 乙 leaves, the two 甲 keep their order, 丁 is new.
  const ListChange second = book.replace({"丙", "甲", "丁", "甲"}, 5000);
  EXPECT_TRUE(second.replacesList);
  EXPECT_EQ(idsOf(second), (std::vector<ItemId>{4, 1, 5, 3}));
  EXPECT_EQ(positionsOf(second), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ((std::vector<bool>{second.entries[0].isNew, second.entries[2].isNew}), (std::vector<bool>{false, true}));
  EXPECT_EQ(second.entries[1].firstAdded, 1000) << "an item that stays keeps when it was first added";
  EXPECT_EQ(second.entries[2].firstAdded, 5000);
  ASSERT_NE(book.row(1), nullptr);
  EXPECT_EQ(book.row(1)->lastKnown, IndexState::Indexed) << "its state comes along";

  // An add takes the item that left back, and numbers on.
  const ListChange added = book.append({"乙", "戊"}, 9000);
  EXPECT_FALSE(added.replacesList);
  EXPECT_EQ(idsOf(added), (std::vector<ItemId>{2, 6}));
  EXPECT_EQ(positionsOf(added), (std::vector<int>{5, 6}));
  EXPECT_FALSE(added.entries[0].isNew);
  EXPECT_EQ(book.rowCount(), 6);

  const ListChange emptied = book.replace({}, 10000);
  EXPECT_TRUE(emptied.entries.empty());
  EXPECT_EQ(book.rowCount(), 0);
  EXPECT_EQ(idsOf(book.replace({"戊", "甲", "甲", "甲"}, 11000)), (std::vector<ItemId>{6, 1, 3, 7}))
      << "the first 甲 comes back as the item that was first in the list";
}

TEST(ItemBook, checksCountDropsAndTheFirstIndexing) {
  ItemBook book;
  book.replace({"甲", "乙"}, 1000);
  struct Step {
    CheckVerdict verdict;
    const char* count;
    EpochMs at;
    bool dropped;
  } steps[] = {
      {CheckVerdict::NotIndexed, "0", 2000, false}, {CheckVerdict::Indexed, "7", 3000, false},
      {CheckVerdict::Failed, "", 4000, false},      {CheckVerdict::NotIndexed, "0", 5000, true},
      {CheckVerdict::Indexed, "6", 6000, false},    {CheckVerdict::NotIndexed, "0", 7000, true},
  };
  for (const Step& s : steps) {
    const auto record = book.recordCheck(1, s.verdict, s.count, "站点无法访问", s.at);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->item, 2);
    EXPECT_EQ(record->dropped, s.dropped) << s.at;
    EXPECT_EQ(record->count, s.count);
    EXPECT_EQ(record->reason, s.verdict == CheckVerdict::Failed ? "站点无法访问" : "") << "only a failure has a reason";
  }
  const ItemFigures& f = *book.row(1);
  EXPECT_EQ(f.drops, 2);
  EXPECT_EQ(f.firstIndexed, 3000);
  EXPECT_EQ(f.lastChecked, 7000);
  EXPECT_EQ(f.lastKnown, IndexState::NotIndexed);
  EXPECT_EQ(book.row(0)->lastChecked, std::nullopt) << "the other row is untouched";

  EXPECT_FALSE(book.recordCheck(2, CheckVerdict::Indexed, "1", "", 8000).has_value()) << "no such row";
  EXPECT_FALSE(book.recordCheck(-1, CheckVerdict::Indexed, "1", "", 8000).has_value());
}

TEST(ItemBook, findRowFollowsTheTitle) {
  ItemBook book;
  book.replace({"甲", "乙", "丙"}, 0);
  EXPECT_EQ(book.findRow("乙", 1), 1);
  book.replace({"丙", "乙"}, 0);
  EXPECT_EQ(book.findRow("乙", 1), 1);
  EXPECT_EQ(book.findRow("丙", 2), 0) << "the hint is out of date";
  EXPECT_EQ(book.findRow("甲", 0), -1);
}

}  // namespace
}  // namespace quorvane
