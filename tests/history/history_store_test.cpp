#include "history/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "history/history_reader.h"
#include "monitor/row_states.h"
#include "query/search_site.h"
#include "seeded_history.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::found;
using testing::notFound;
using testing::shownCells;
using testing::siteError;

// A list whose rows journal straight into the store, read back as the next
// start does.
class HistoryStoreTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
};

TEST_F(HistoryStoreTest, restoreGivesEveryRowAsItWasLastShown) {
  ListRows rows;
  {
    HistoryStore store(folder.file("history.db"));
    testing::StoreJournal journal(store);
    rows.setJournal(&journal);
    rows.replace({"找得到", "掉了", "失败过", "没查过", "一直没有"}, 1000);
    rows.applyCheck(0, found("36"), 2000);
    rows.applyCheck(1, found("2"), 2100);
    testing::dropRow(rows, 1, 5100);
    rows.applyCheck(2, found("9"), 2200);
    rows.applyCheck(2, siteError(503), 5200);
    rows.applyCheck(4, notFound(), 2400);
    store.setSetting("drop_alerts", "0");
    store.setSetting("monitor_interval", "15");
    rows.setJournal(nullptr);
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  const RowState expected[] = {RowState::Indexed, RowState::Dropped, RowState::Failed, RowState::Unchecked,
                               RowState::NotIndexed};
  ASSERT_EQ(list.rows.size(), std::size(expected));
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const ItemRow& shown = *rows.row(static_cast<int>(i));
    SCOPED_TRACE(shown.item.title);
    EXPECT_EQ(list.rows[i].shown.state, static_cast<int>(expected[i]));
    EXPECT_EQ(list.rows[i].shown, shownCells(shown)) << "state, count, time and reason as the row showed them";
    EXPECT_EQ(list.rows[i].item, shown.item) << "the figures come back as they were";
  }
  EXPECT_EQ(list.rows[2].shown.count, "9") << "a failed check keeps the count it showed";
  EXPECT_NE(list.rows[2].shown.reason, "");
  EXPECT_EQ(list.nextId, 6);
  EXPECT_EQ(list.settings, (std::map<std::string, std::string>{{"drop_alerts", "0"}, {"monitor_interval", "15"}}))
      << "the choices kept between runs";

  const std::vector<CheckRecord> checks = store.checksOf(list.rows[2].item.id);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].verdict, CheckVerdict::Failed);
  EXPECT_EQ(checks[1].reason, list.rows[2].shown.reason);
  EXPECT_EQ(store.checksOf(list.rows[1].item.id).back().dropped, true);
}

TEST_F(HistoryStoreTest, anImportKeepsTheRowsAndTheHistoryOfTitlesThatStay) {
  ItemId kept = 0;
  {
    ListRows rows;
    HistoryStore store(folder.file("history.db"));
    testing::StoreJournal journal(store);
    rows.setJournal(&journal);
    rows.replace({"留下", "离开"}, 1000);
    rows.applyCheck(0, found("5"), 2000);
    rows.applyCheck(1, found("6"), 2000);
    kept = rows.row(0)->item.id;
    rows.replace({"新的", "留下"}, 3000);
    rows.append({"又一个"}, 4000);
    rows.setJournal(nullptr);
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[1].item.id, kept);
  EXPECT_EQ(list.rows[1].shown.state, static_cast<int>(RowState::Indexed)) << "a known title shows what it showed";
  EXPECT_EQ(list.rows[1].shown.count, "5");
  EXPECT_EQ(list.rows[1].item.firstIndexed, 2000) << "and its history stays";
  EXPECT_EQ(list.rows[0].shown, ShownCells{}) << "a new title starts empty";
  EXPECT_EQ(store.checksOf(kept).size(), 1u);
  EXPECT_EQ(list.rows[2].item.title, "又一个");
  ASSERT_EQ(list.offList.size(), 1u);
  EXPECT_EQ(list.offList[0].item.title, "离开");
  EXPECT_EQ(list.offList[0].shown.count, "6") << "what a row showed leaves the list with it";

  ListRows again;
  again.restore(StoredList(list));
  const ItemId left = list.offList[0].item.id;
  again.replace({"离开"}, 5000);
  EXPECT_EQ(again.row(0)->item.id, left) << "a title that left comes back with its history";
}

TEST_F(HistoryStoreTest, aLongListComesBackWholeAndInOrder) {
  std::vector<std::string> titles;
  for (int i = 0; i < 25'000; ++i) titles.push_back("款" + std::to_string((i * 7919) % 25'000));  // repeats too
  ListRows rows;
  {
    HistoryStore store(folder.file("history.db"));
    testing::StoreJournal journal(store);
    rows.setJournal(&journal);
    store.writeBatch([&] { rows.replace(titles, 1000); });
    store.writeBatch([&] {
      for (int row : {0, 12'499, 12'500, 24'999}) rows.applyCheck(row, found(std::to_string(row)), 2000);
    });
    rows.setJournal(nullptr);
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    ASSERT_EQ(list.rows[i].item.title, titles[i]) << i;
    ASSERT_EQ(list.rows[i].item.id, rows.row(static_cast<int>(i))->item.id) << i;
  }
  for (int row : {0, 12'499, 12'500, 24'999})
    EXPECT_EQ(list.rows[static_cast<std::size_t>(row)].shown.count, std::to_string(row));
}

TEST_F(HistoryStoreTest, newFileIsVersionedAndInWalMode) {
  { HistoryStore store(folder.file("history.db")); }
  SQLite::Database db(folder.file("history.db"));
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kHistorySchemaVersion);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// A file of the first version, as that program wrote it: every check comes
// back, with the kind of answer filled in where the verdict tells it.
TEST_F(HistoryStoreTest, aFileOfTheFirstVersionKeepsEveryCheckAndGetsItsAnswers) {
  {
    SQLite::Database db(folder.file("history.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"sql(
CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT NOT NULL, position INTEGER, first_added INTEGER NOT NULL,
  last_known INTEGER NOT NULL DEFAULT 0, first_indexed INTEGER, last_checked INTEGER, drops INTEGER NOT NULL DEFAULT 0,
  shown_state INTEGER NOT NULL DEFAULT 0, shown_count TEXT NOT NULL DEFAULT '', shown_time TEXT NOT NULL DEFAULT '',
  shown_reason TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX items_by_position ON items(position) WHERE position IS NOT NULL;
CREATE INDEX items_off_list ON items(id) WHERE position IS NULL;
CREATE TABLE checks (id INTEGER PRIMARY KEY, item INTEGER NOT NULL REFERENCES items(id), at INTEGER NOT NULL,
  verdict INTEGER NOT NULL, count TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0);
CREATE INDEX checks_by_item ON checks(item, id);
CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO items VALUES (1, '甲', 1, 1000, 2, 2000, 4000, 1, 4, '0', '2013-11-9 8:05:09', '');
INSERT INTO checks (item, at, verdict, count, reason, dropped) VALUES
  (1, 2000, 1, '36', '', 0), (1, 3000, 3, '', '网站错误：网站返回了错误（代码 503），请稍后再试', 0),
  (1, 4000, 2, '0', '', 1);
INSERT INTO settings VALUES ('monitor_interval', '15');
PRAGMA user_version = 1;
)sql");
  }
  EXPECT_THROW(HistoryStore(folder.file("history.db")), EarlierHistoryError) << "never written as it is";
  testing::settleFolder(folder.path());
  HistoryReader store(folder.file("history.db"));
  EXPECT_EQ(store.layout(), kHistorySchemaVersion);
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].item.drops, 1);
  EXPECT_EQ(list.rows[0].shown.state, static_cast<int>(RowState::Dropped));
  EXPECT_EQ(list.settings.at("monitor_interval"), "15");
  const std::vector<CheckRecord> checks = store.checksOf(1);
  const std::vector<CheckRecord> expected = {
      {1, 2000, CheckVerdict::Indexed, "36", "", false, static_cast<int>(AnswerClass::Indexed)},
      {1, 3000, CheckVerdict::Failed, "", "网站错误：网站返回了错误（代码 503），请稍后再试", false, 0},
      {1, 4000, CheckVerdict::NotIndexed, "0", "", true, static_cast<int>(AnswerClass::NotIndexed)},
  };
  EXPECT_EQ(checks, expected) << "a failure of the first version was not told apart: it stays 0";
  const ItemTimeline t = store.timelineOf(1);
  EXPECT_EQ(t.totals, (CheckTotals{3, 1}));
  EXPECT_EQ(t.changes.size(), 3u);
  EXPECT_TRUE(t.changes.back().dropped);
}

// The alerts' outbox writes to the same file on a connection of its own: a
// store that read its list keeps writing after the other connection wrote.
TEST_F(HistoryStoreTest, writesGoOnAfterAnotherConnectionWroteTheSameFile) {
  HistoryStore store(folder.file("history.db"));
  testing::StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  rows.replace({"甲"}, 1000);
  store.loadList();
  {
    SQLite::Database other(folder.file("history.db"), SQLite::OPEN_READWRITE);
    other.exec("CREATE TABLE IF NOT EXISTS neighbour (x); INSERT INTO neighbour VALUES (1)");
  }
  EXPECT_NO_THROW(store.writeBatch([&] { rows.applyCheck(0, found("3"), 2000); }));
  EXPECT_EQ(store.checksOf(rows.row(0)->item.id).size(), 1u);
}

TEST_F(HistoryStoreTest, batchIsAllOrNothing) {
  ListRows rows;
  HistoryStore store(folder.file("history.db"));
  testing::StoreJournal journal(store);
  rows.setJournal(&journal);
  rows.replace({"甲"}, 1000);
  EXPECT_THROW(store.writeBatch([&] {
    rows.applyCheck(0, found("1"), 2000);
    store.applyListChange({false, {{1, 2, "同一个编号", 0, true}}, 0});  // id 1 exists: the batch fails
  }),
               SQLite::Exception);
  rows.setJournal(nullptr);
  EXPECT_TRUE(store.checksOf(1).empty()) << "the check of the failed batch is not kept";
  EXPECT_EQ(store.loadList().rows[0].shown, ShownCells{});
}

// An import outside a batch (the command line's) is one transaction: a change
// the file refuses part way leaves the list as it was.
TEST_F(HistoryStoreTest, aListChangeIsAllOrNothingOnItsOwn) {
  HistoryStore store(folder.file("history.db"));
  testing::StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  rows.replace({"甲", "乙"}, 1000);
  rows.setJournal(nullptr);
  ListChange change{true, {{10, 1, "新一", 2000, true}, {11, 2, "新二", 2000, true}, {1, 3, "甲", 1000, false}}, 2000};
  change.entries.push_back({10, 4, "同一个编号", 2000, true});  // id 10 is taken by then
  EXPECT_THROW(store.applyListChange(change), SQLite::Exception);
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[0].item.title, "甲");
  EXPECT_EQ(list.rows[1].item.title, "乙");
  EXPECT_TRUE(list.offList.empty());
  EXPECT_EQ(list.nextId, 3);
  EXPECT_EQ(store.timelineOf(2).membership, (std::vector<MembershipChange>{{1000, true}})) << "nobody left";
}

}  // namespace
}  // namespace quorvane
