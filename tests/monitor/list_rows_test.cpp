#include "monitor/list_rows.h"

#include <gtest/gtest.h>

#include <map>

#include "monitor/list_columns.h"
#include "monitor/status_text.h"
#include "support/journaled_list.h"

namespace quorvane {
namespace {

using testing::found;
using testing::notFound;
using testing::shownCells;
using testing::siteError;

// What the journal heard, in order.
struct RecordingJournal : HistoryJournal {
  void listChanged(ListChange change) override { changes.push_back(std::move(change)); }
  void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) override {
    checks.push_back({std::move(check), std::move(after), std::move(shown)});
  }
  void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) override {
    drops.push_back({item, checkAt, std::move(after), std::move(shown)});
  }
  void settingChanged(std::string name, std::string value) override { settings[name] = value; }
  struct Check {
    CheckRecord check;
    ItemFigures after;
    ShownCells shown;
  };
  std::vector<ListChange> changes;
  std::vector<Check> checks;
  struct Drop {
    ItemId item;
    EpochMs checkAt;
    ItemFigures after;
    ShownCells shown;
  };
  std::vector<Drop> drops;
  std::map<std::string, std::string> settings;
};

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

class ListRowsTest : public ::testing::Test {
 protected:
  ListRowsTest() { rows.setJournal(&journal); }
  RecordingJournal journal;
  ListRows rows;
};

TEST_F(ListRowsTest, anImportKeepsTheItemsOfTitlesThatStay) {
  rows.replace({"甲", "乙", "甲", "丙"}, 1000);
  const ListChange& first = journal.changes.back();
  EXPECT_EQ(idsOf(first), (std::vector<ItemId>{1, 2, 3, 4}));
  for (const ListEntry& e : first.entries) EXPECT_TRUE(e.isNew);
  rows.applyCheck(0, found("3"), 2000);

  // 乙 leaves, the two 甲 keep their order, 丁 is new.
  rows.replace({"丙", "甲", "丁", "甲"}, 5000);
  const ListChange& second = journal.changes.back();
  EXPECT_TRUE(second.replacesList);
  EXPECT_EQ(idsOf(second), (std::vector<ItemId>{4, 1, 5, 3}));
  EXPECT_EQ(positionsOf(second), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ((std::vector<bool>{second.entries[0].isNew, second.entries[2].isNew}), (std::vector<bool>{false, true}));
  EXPECT_EQ(second.entries[1].firstAdded, 1000) << "an item that stays keeps when it was first added";
  EXPECT_EQ(second.entries[2].firstAdded, 5000);
  EXPECT_EQ(rows.row(1)->item.lastKnown, IndexState::Indexed) << "its state comes along";

  // An add takes the item that left back, and numbers on.
  rows.append({"乙", "戊"}, 9000);
  const ListChange& added = journal.changes.back();
  EXPECT_FALSE(added.replacesList);
  EXPECT_EQ(idsOf(added), (std::vector<ItemId>{2, 6}));
  EXPECT_EQ(positionsOf(added), (std::vector<int>{5, 6}));
  EXPECT_FALSE(added.entries[0].isNew);
  EXPECT_EQ(rows.count(), 6);
  EXPECT_EQ(rows.cellText(5, kColumnNumber), "6");

  rows.replace({}, 10000);
  EXPECT_TRUE(journal.changes.back().entries.empty());
  EXPECT_EQ(rows.count(), 0);
  rows.replace({"戊", "甲", "甲", "甲"}, 11000);
  EXPECT_EQ(idsOf(journal.changes.back()), (std::vector<ItemId>{6, 1, 3, 7}))
      << "the first 甲 comes back as the item that was first in the list";
}

// Each check writes its row once and tells the journal exactly what the row
// shows; a miss of an indexed item waits as 待确认 until a second miss is
// confirmed as the drop.
TEST_F(ListRowsTest, checksWriteTheRowOnceAndADropWaitsForItsConfirmation) {
  rows.replace({"甲", "乙"}, 1000);
  enum Step { Check, Confirm };
  struct Case {
    Step step;
    SearchOutcome outcome;
    EpochMs at;
    RowState state;
    const char* count;  // the count cell after the step
    bool timed;         // the time cell is this check's
    bool firstMiss, confirmedMiss, recovered;
  } cases[] = {
      {Check, notFound(), 2000, RowState::NotIndexed, "0", false, false, false, false},
      {Check, found("7"), 3000, RowState::Indexed, "7", true, false, false, false},
      {Check, siteError(503), 4000, RowState::Failed, "7", false, false, false, false},
      {Check, notFound(), 5000, RowState::Pending, "7", false, true, false, false},
      {Check, siteError(429), 5500, RowState::Pending, "7", false, false, false, false},
      {Check, found("6"), 6000, RowState::Indexed, "6", true, false, false, false},  // one miss: no drop
      {Check, notFound(), 7000, RowState::Pending, "6", false, true, false, false},
      {Check, notFound(), 8000, RowState::Pending, "6", false, false, true, false},
      {Confirm, {}, 8000, RowState::Dropped, "0", false, false, false, false},
      {Check, notFound(), 9000, RowState::NotIndexed, "0", false, false, false, false},
      {Check, found("5"), 10000, RowState::Indexed, "5", true, false, false, true},
  };
  std::string timeCell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const ItemRow& r = *rows.row(1);
    if (c.step == Confirm) {
      ASSERT_TRUE(rows.confirmDrop(1, c.at));
      EXPECT_FALSE(rows.confirmDrop(1, c.at)) << "a drop is confirmed once";
      ASSERT_EQ(journal.drops.size(), 1u);
      EXPECT_EQ(journal.drops.back().checkAt, c.at);
      EXPECT_EQ(journal.drops.back().shown, shownCells(r));
    } else {
      const auto applied = rows.applyCheck(1, c.outcome, c.at);
      ASSERT_TRUE(applied.has_value());
      if (c.timed) timeCell = Text_DateTime(fromEpochMs(c.at));
      EXPECT_EQ((std::vector<bool>{applied->firstMiss, applied->confirmedMiss, applied->recovered}),
                (std::vector<bool>{c.firstMiss, c.confirmedMiss, c.recovered}));
      const CheckRecord& record = applied->record;
      EXPECT_EQ(record.item, 2);
      EXPECT_FALSE(record.dropped) << "a check alone never makes a drop";
      EXPECT_EQ(record.answer, static_cast<int>(c.outcome.answer));
      EXPECT_EQ(record.reason.empty(), c.outcome.verdict != Verdict::Failed) << "only a failure has a reason";
      const RecordingJournal::Check& heard = journal.checks.back();
      EXPECT_EQ(heard.check, record);
      EXPECT_EQ(heard.shown, shownCells(r)) << "the journal hears the row as written";
      EXPECT_EQ(heard.after, r.item);
    }
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.count, c.count) << "a failed check or a miss waiting for its confirmation keeps the count";
    EXPECT_EQ(r.time, timeCell) << "the time is the last check that found it";
  }
  const ItemFigures& f = rows.row(1)->item;
  EXPECT_EQ(f.drops, 1);
  EXPECT_EQ(f.firstIndexed, 3000);
  EXPECT_EQ(f.lastChecked, 10000);
  EXPECT_EQ(rows.row(0)->item.lastChecked, std::nullopt) << "the other row is untouched";

  EXPECT_FALSE(rows.applyCheck(2, found("1"), 11000).has_value()) << "no such row";
  EXPECT_FALSE(rows.applyCheck(-1, found("1"), 11000).has_value());
  EXPECT_FALSE(rows.confirmDrop(0, 11000)) << "a row that is not waiting cannot drop";
}

// A pass that does not trust its misses leaves them 待确认: no confirmed miss.
TEST_F(ListRowsTest, heldMissesStayPending) {
  rows.replace({"甲"}, 0);
  rows.applyCheck(0, found("3"), 1);
  rows.applyCheck(0, notFound(), 2, true);
  const auto second = rows.applyCheck(0, notFound(), 3, true);
  EXPECT_FALSE(second->confirmedMiss);
  EXPECT_EQ(rows.row(0)->state, RowState::Pending);
  EXPECT_TRUE(rows.applyCheck(0, notFound(), 4)->confirmedMiss) << "the next trusted miss confirms";
}

TEST_F(ListRowsTest, countsFollowEveryChange) {
  rows.replace({"甲", "乙", "丙", "丁"}, 0);
  rows.applyCheck(0, found("1"), 1);
  rows.applyCheck(1, notFound(), 1);
  rows.markChecking(2);
  rows.applyCheck(1, siteError(500), 2);  // a row counts once, in its latest state
  EXPECT_EQ(rows.counts(), (RowCounts{4, 1, 0, 1}));
  rows.applyCheck(3, found("1"), 3);
  rows.applyCheck(3, notFound(), 4);  // 待确认 counts as neither
  EXPECT_EQ(rows.counts(), (RowCounts{4, 1, 0, 1}));
  rows.applyCheck(3, notFound(), 5);
  rows.confirmDrop(3, 5);  // a drop counts as not indexed
  EXPECT_EQ(rows.counts(), (RowCounts{4, 1, 1, 1}));
  rows.append({"戊", "己"}, 5);
  EXPECT_EQ(rows.counts().total, 6);
  rows.replace({"甲", "新"}, 6);
  EXPECT_EQ(rows.counts(), (RowCounts{2, 1, 0, 0})) << "a known title counts as it shows, a new one not at all";
}

// An import of titles the list knows shows them as they were; removed rows
// leave the list with what they showed and come back with it.
TEST_F(ListRowsTest, knownTitlesKeepWhatTheyShowedThroughAnImportARemovalAndAnAdd) {
  rows.replace({"甲", "乙", "丙", "丁"}, 0);
  rows.applyCheck(0, found("36"), 1000);
  rows.applyCheck(1, notFound(), 1000);
  rows.applyCheck(2, siteError(503), 1000);
  const std::uint64_t generation = rows.generation();

  rows.remove({2, 0, 2, 9});  // out of order, twice, and beyond the list
  EXPECT_EQ(rows.generation(), generation) << "a removal keeps the rows' checks valid";
  ASSERT_EQ(rows.count(), 2);
  EXPECT_EQ(rows.cellText(0, kColumnTitle), "乙");
  EXPECT_EQ(rows.cellText(1, kColumnNumber), "2");
  EXPECT_EQ(rows.counts(), (RowCounts{2, 0, 1, 0}));
  const ListChange& removal = journal.changes.back();
  EXPECT_TRUE(removal.replacesList);
  EXPECT_EQ(idsOf(removal), (std::vector<ItemId>{2, 4}));
  EXPECT_EQ(positionsOf(removal), (std::vector<int>{1, 2}));
  EXPECT_EQ(rows.rowOf(4, 3), 1) << "an item is found where it moved to";
  EXPECT_EQ(rows.rowOf(1, 0), -1) << "a removed item is in the list no more";

  rows.replace({"丙", "甲", "乙", "新"}, 2000);
  EXPECT_EQ(rows.cellText(0, kColumnState), "查询失败");
  EXPECT_EQ(rows.cellTip(0, kColumnState), "网站错误：网站返回了错误（代码 503），请稍后再试");
  EXPECT_EQ(rows.cellText(1, kColumnState), "已收录");
  EXPECT_EQ(rows.cellText(1, kColumnCount), "36");
  EXPECT_EQ(rows.cellText(1, kColumnTime), Text_DateTime(fromEpochMs(1000)));
  EXPECT_EQ(rows.cellText(2, kColumnState), "未收录");
  EXPECT_EQ(rows.cellText(3, kColumnState), "") << "a new title starts empty";
  EXPECT_EQ(rows.counts(), (RowCounts{4, 1, 1, 1})) << "the counts are what shows";
  EXPECT_NE(rows.generation(), generation) << "an import starts a new generation";

  // A row removed while its check is out shows what it showed before, when it comes back.
  rows.markChecking(1);
  rows.remove({1});
  rows.append({"甲"}, 3000);
  EXPECT_EQ(rows.cellText(3, kColumnState), "已收录");
}

// The restored list shows what the history kept; a state number from a later
// program shows as nothing rather than as something it is not.
TEST_F(ListRowsTest, aRestoreShowsWhatTheHistoryKept) {
  StoredList stored;
  stored.rows.resize(3);
  stored.rows[0].item = {7, "甲", 0, IndexState::Indexed, 100, 200, 0};
  stored.rows[0].shown = {static_cast<int>(RowState::Indexed), "36", "2013-11-9 8:05:09", ""};
  stored.rows[1].item = {8, "乙", 0, IndexState::NotIndexed, 100, 300, 1};
  stored.rows[1].shown = {static_cast<int>(RowState::Dropped), "0", "2013-11-9 8:05:09", ""};
  stored.rows[2].item = {9, "丙", 0, IndexState::Unknown, std::nullopt, 300, 0};
  stored.rows[2].shown = {99, "?", "", ""};
  stored.offList.push_back({{3, "走了", 0, IndexState::Indexed, 50, 60, 2},
                            {static_cast<int>(RowState::Indexed), "5", "2013-11-8 8:00:00", ""}});
  stored.nextId = 10;
  rows.restore(std::move(stored));
  EXPECT_TRUE(journal.changes.empty()) << "a restore writes nothing back";
  EXPECT_EQ(rows.cellText(0, kColumnState), "已收录");
  EXPECT_EQ(rows.cellColour(0, kColumnState)->BackColour, kColourGreen);
  EXPECT_EQ(rows.cellText(1, kColumnState), "掉收录");
  EXPECT_EQ(rows.cellText(2, kColumnState), "");
  EXPECT_EQ(rows.counts(), (RowCounts{3, 1, 1, 0}));
  EXPECT_EQ(rows.findRow("乙", 1), 1);
  rows.replace({"丙", "乙"}, 0);
  EXPECT_EQ(rows.findRow("乙", 1), 1);
  EXPECT_EQ(rows.findRow("丙", 2), 0) << "the hint is out of date";
  EXPECT_EQ(rows.findRow("甲", 0), -1);
  rows.append({"走了", "新的"}, 0);
  EXPECT_EQ(idsOf(journal.changes.back()), (std::vector<ItemId>{3, 10})) << "ids go on where the history left them";
  EXPECT_EQ(rows.cellText(2, kColumnState), "已收录") << "an item back from off the list shows what it showed";
  EXPECT_EQ(rows.cellText(2, kColumnCount), "5");
}

}  // namespace
}  // namespace quorvane
