#include "history/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "history/item_book.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

// A list recorded through the book and the store, then read back as the next
// start does.
class HistoryStoreTest : public ::testing::Test {
 protected:
  // A check and the cells its row shows after it.
  void record(HistoryStore& store, ItemBook& book, int row, CheckVerdict v, const char* count, EpochMs at,
              ShownCells shown = {}, const char* reason = "") {
    const auto check = book.recordCheck(row, v, count, reason, at);
    ASSERT_TRUE(check.has_value());
    store.recordCheck(*check, *book.row(row), shown);
  }
  testing::TempFolder folder;
};

TEST_F(HistoryStoreTest, restoreGivesEveryRowAsItWasLastShown) {
  ItemBook book;
  {
    HistoryStore store(folder.file("history.db"));
    store.applyListChange(book.replace({"找得到", "掉了", "失败过", "没查过", "一直没有"}, 1000));
    record(store, book, 0, CheckVerdict::Indexed, "36", 2000, {ShownState::Indexed, "36", "2013-11-9 8:05:09", ""});
    record(store, book, 1, CheckVerdict::Indexed, "2", 2100, {ShownState::Indexed, "2", "2013-11-9 8:05:10", ""});
    record(store, book, 1, CheckVerdict::NotIndexed, "0", 5100, {ShownState::Dropped, "0", "2013-11-9 8:05:10", ""});
    record(store, book, 2, CheckVerdict::Indexed, "9", 2200, {ShownState::Indexed, "9", "2013-11-9 8:05:11", ""});
    record(store, book, 2, CheckVerdict::Failed, "", 5200,
           {ShownState::Failed, "9", "2013-11-9 8:05:11", "网站返回错误 (HTTP 503)"}, "网站返回错误 (HTTP 503)");
    record(store, book, 4, CheckVerdict::NotIndexed, "0", 2400, {ShownState::NotIndexed, "0", "", ""});
    store.setDropAlerts(false);
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  struct Row {
    const char* title;
    ShownCells shown;
  } expected[] = {
      {"找得到", {ShownState::Indexed, "36", "2013-11-9 8:05:09", ""}},
      {"掉了", {ShownState::Dropped, "0", "2013-11-9 8:05:10", ""}},
      {"失败过", {ShownState::Failed, "9", "2013-11-9 8:05:11", "网站返回错误 (HTTP 503)"}},
      {"没查过", {}},
      {"一直没有", {ShownState::NotIndexed, "0", "", ""}},
  };
  ASSERT_EQ(list.rows.size(), std::size(expected));
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(list.rows[i].item.title, expected[i].title);
    EXPECT_EQ(list.rows[i].shown, expected[i].shown);
    EXPECT_EQ(list.rows[i].item, *book.row(static_cast<int>(i))) << "the figures come back as they were";
  }
  EXPECT_EQ(list.nextId, 6);
  EXPECT_FALSE(list.dropAlerts) << "alerts turned off stay off";

  const std::vector<CheckRecord> checks = store.checksOf(list.rows[2].item.id);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].verdict, CheckVerdict::Failed);
  EXPECT_EQ(checks[1].reason, "网站返回错误 (HTTP 503)");
  EXPECT_EQ(store.checksOf(list.rows[1].item.id).back().dropped, true);
}

TEST_F(HistoryStoreTest, importResetsTheRowsAndKeepsTheHistoryOfTitlesThatStay) {
  ItemBook book;
  ItemId kept = 0;
  {
    HistoryStore store(folder.file("history.db"));
    store.applyListChange(book.replace({"留下", "离开"}, 1000));
    record(store, book, 0, CheckVerdict::Indexed, "5", 2000, {ShownState::Indexed, "5", "2013-11-9 8:05:09", ""});
    record(store, book, 1, CheckVerdict::Indexed, "6", 2000, {ShownState::Indexed, "6", "2013-11-9 8:05:09", ""});
    kept = book.row(0)->id;
    store.applyListChange(book.replace({"新的", "留下"}, 3000));
    store.applyListChange(book.append({"又一个"}, 4000));
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[1].item.id, kept);
  EXPECT_EQ(list.rows[1].shown, ShownCells{}) << "an imported row starts empty, as the list shows it";
  EXPECT_EQ(list.rows[1].item.firstIndexed, 2000) << "but its history stays";
  EXPECT_EQ(store.checksOf(kept).size(), 1u);
  EXPECT_EQ(list.rows[2].item.title, "又一个");
  ASSERT_EQ(list.offList.size(), 1u);
  EXPECT_EQ(list.offList[0].title, "离开");

  ItemBook again;
  again.load(StoredList(list));
  EXPECT_EQ(again.replace({"离开"}, 5000).entries[0].isNew, false) << "a title that left comes back with its history";
}

TEST_F(HistoryStoreTest, aLongListComesBackWholeAndInOrder) {
  std::vector<std::string> titles;
  for (int i = 0; i < 25'000; ++i) titles.push_back("款" + std::to_string((i * 7919) % 25'000));  // repeats too
  ItemBook book;
  {
    HistoryStore store(folder.file("history.db"));
    store.writeBatch([&] { store.applyListChange(book.replace(titles, 1000)); });
    store.writeBatch([&] {
      for (int row : {0, 12'499, 12'500, 24'999}) {
        record(store, book, row, CheckVerdict::Indexed, "7", 2000, {ShownState::Indexed, std::to_string(row), "", ""});
      }
    });
  }
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    ASSERT_EQ(list.rows[i].item.title, titles[i]) << i;
    ASSERT_EQ(list.rows[i].item.id, book.row(static_cast<int>(i))->id) << i;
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

TEST_F(HistoryStoreTest, batchIsAllOrNothing) {
  ItemBook book;
  HistoryStore store(folder.file("history.db"));
  store.applyListChange(book.replace({"甲"}, 1000));
  const auto check = book.recordCheck(0, CheckVerdict::Indexed, "1", "", 2000);
  EXPECT_THROW(store.writeBatch([&] {
    store.recordCheck(*check, *book.row(0), {ShownState::Indexed, "1", "", ""});
    store.applyListChange({false, {{1, 2, "同一个编号", 0, true}}});  // id 1 exists: the batch fails
  }),
               SQLite::Exception);
  EXPECT_TRUE(store.checksOf(1).empty()) << "the check of the failed batch is not kept";
  EXPECT_EQ(store.loadList().rows[0].shown, ShownCells{});
}

}  // namespace
}  // namespace quorvane
