#include "history/history_writer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "history/history_open.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::found;
using testing::notFound;

// Checks of the last hour: what the retention keeps, so a sweep the writer makes
// meanwhile takes none of them (a check of 1970 may go at any moment).
EpochMs anHourAgo() { return toEpochMs(std::chrono::system_clock::now()) - 3'600'000; }

TEST(HistoryWriter, writesOnItsThreadInOrderAndClosesWithNothingLost) {
  testing::TempFolder folder;
  ListRows rows;
  ItemId item = 0;
  {
    HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
    rows.setJournal(&writer);
    rows.replace({"甲", "乙"}, 1000);
    item = rows.row(1)->item.id;
    const EpochMs at = anHourAgo();
    for (int i = 0; i < 500; ++i) rows.applyCheck(1, i % 2 ? found("5") : notFound(), at + i);
    const std::vector<CheckRecord> seen = writer.checksOf(item);
    ASSERT_EQ(seen.size(), 500u) << "a read comes after the writes queued before it";
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].at, at + i);
    for (int i = 0; i < 100; ++i) rows.applyCheck(0, found("1"), at + 9000 + i);
    EXPECT_FALSE(writer.trouble().failing);
    rows.setJournal(nullptr);
  }  // the writer finishes its queue before it closes
  HistoryStore store(folder.file("history.db"));
  EXPECT_EQ(store.checksOf(rows.row(0)->item.id).size(), 100u);
  EXPECT_EQ(store.loadList().rows[1].item, rows.row(1)->item);
}

// A write the file refuses would fail however often it is tried: it alone is
// let go, its batch's other writes are kept, the trouble is told as begun and
// ended, and the whole list is asked for.
TEST(HistoryWriter, aWriteTheFileRefusesIsLetGoAloneAndTheWholeListIsAskedFor) {
  testing::TempFolder folder;
  ListRows rows;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  rows.setJournal(&writer);
  rows.replace({"甲"}, 1000);
  writer.flush();
  rows.applyCheck(0, found("1"), 2000);
  writer.listChanged({false, {{rows.row(0)->item.id, 2, "同一个编号", 0, true}}, 0});  // a second item 1 cannot be
  rows.applyCheck(0, found("2"), 3000);
  writer.flush();
  const HistoryTrouble t = writer.trouble();
  EXPECT_FALSE(t.failing) << "writing goes on";
  EXPECT_EQ(t.begun, 1u);
  EXPECT_EQ(t.ended, 1u);
  EXPECT_NE(t.why, "");
  EXPECT_EQ(writer.checksOf(rows.row(0)->item.id).size(), 2u) << "the writes beside it are kept";
  EXPECT_TRUE(writer.takeListWanted());
  EXPECT_FALSE(writer.takeListWanted()) << "asked once";
  rows.setJournal(nullptr);
}

TEST(HistoryWriter, queueingFromAnotherThreadWhileItWrites) {
  testing::TempFolder folder;
  ListRows rows;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  rows.setJournal(&writer);
  rows.replace({"甲"}, 1000);
  const EpochMs at = anHourAgo();
  std::thread window([&] {
    for (int i = 0; i < 300; ++i) rows.applyCheck(0, found("1"), at + i);
  });
  window.join();
  EXPECT_EQ(writer.checksOf(rows.row(0)->item.id).size(), 300u);
  rows.setJournal(nullptr);
}

// Another program holds the file's write lock longer than the busy timeout:
// the writes wait in memory, the trouble is told when it begins and when it
// ends, and once the lock is free they are all written, by the writer itself.
TEST(HistoryWriter, writesWaitOutALockHeldLongerThanTheBusyTimeoutAndNoneIsLost) {
  testing::TempFolder folder;
  const fs::path file = folder.file("history.db");
  ListRows rows;
  {
    HistoryWriter writer(std::make_unique<HistoryStore>(file));
    rows.setJournal(&writer);
    rows.replace({"甲", "乙", "丙"}, 1000);
    writer.flush();
    SQLite::Database other(file, SQLite::OPEN_READWRITE, 5000);
    other.exec("BEGIN IMMEDIATE");
    for (int i = 0; i < 30; ++i) rows.applyCheck(i % 3, i % 2 ? found("7") : notFound(), 2000 + i * 100);
    ASSERT_TRUE(testing::waitUntil([&] { return writer.trouble().failing; })) << "told when it begins";
    const HistoryTrouble held = writer.trouble();
    EXPECT_EQ(held.begun, 1u);
    EXPECT_GT(held.waiting, 0u) << "the writes wait";
    EXPECT_FALSE(held.letGo);
    EXPECT_TRUE(fs::exists(file.string() + ".unsaved")) << "a start meanwhile would know";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // longer than the busy timeout again
    for (int i = 30; i < 40; ++i) rows.applyCheck(i % 3, found("8"), 2000 + i * 100);
    other.exec("COMMIT");
    ASSERT_TRUE(testing::waitUntil([&] { return !writer.trouble().failing; }, std::chrono::seconds(20)))
        << "and it writes again by itself";
    EXPECT_EQ(writer.trouble().ended, 1u);
    EXPECT_FALSE(writer.takeListWanted()) << "nothing was let go: no need for the whole list";
    rows.setJournal(nullptr);
  }
  HistoryStore store(file);
  const StoredList list = store.loadList();
  int checks = 0;
  for (int r = 0; r < 3; ++r) {
    checks += static_cast<int>(store.checksOf(list.rows[static_cast<std::size_t>(r)].item.id).size());
    EXPECT_EQ(list.rows[static_cast<std::size_t>(r)].item, rows.row(r)->item);
  }
  EXPECT_EQ(checks, 40) << "every check made while it was held";
  EXPECT_FALSE(fs::exists(file.string() + ".unsaved")) << "all written: nothing to tell the next start";
}

// Past what it keeps in memory, the writes are let go; once the file takes
// writes again the caller is asked for the list as it stands, and the file
// then holds it.
TEST(HistoryWriter, pastWhatItKeepsTheWritesAreLetGoAndTheListIsWrittenWholeOnceItCan) {
  testing::TempFolder folder;
  const fs::path file = folder.file("history.db");
  ListRows rows;
  {
    HistoryWriter::Options options;
    options.keepWhileFailing = 4096;
    HistoryWriter writer(std::make_unique<HistoryStore>(file), options);
    rows.setJournal(&writer);
    rows.replace({"甲", "乙"}, 1000);
    writer.flush();
    SQLite::Database other(file, SQLite::OPEN_READWRITE, 5000);
    other.exec("BEGIN IMMEDIATE");
    for (int i = 0; i < 200; ++i) rows.applyCheck(i % 2, i % 3 ? found("9") : notFound(), 2000 + i);
    writer.settingChanged("monitor_interval", "15");
    rows.append({"丙"}, 5000);
    ASSERT_TRUE(testing::waitUntil([&] { return writer.trouble().letGo; }, std::chrono::seconds(20)));
    EXPECT_FALSE(writer.takeListWanted()) << "not while it cannot write";
    other.exec("COMMIT");
    ASSERT_TRUE(testing::waitUntil([&] { return writer.takeListWanted(); }, std::chrono::seconds(20)));
    writer.rewriteList(rows.snapshot());
    writer.flush();
    EXPECT_FALSE(writer.trouble().failing);
    EXPECT_FALSE(writer.trouble().letGo);
    rows.setJournal(nullptr);
  }
  OpenedHistory again = openHistory(folder.path(), std::chrono::system_clock::now());
  ASSERT_EQ(again.list.rows.size(), 3u) << "the list as it stood";
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(again.list.rows[static_cast<std::size_t>(r)].item, rows.row(r)->item);
    EXPECT_EQ(again.list.rows[static_cast<std::size_t>(r)].shown, testing::shownCells(*rows.row(r)));
  }
  EXPECT_EQ(again.list.settings.at("monitor_interval"), "15") << "settings given meanwhile are kept";
  EXPECT_FALSE(again.unsavedSince.has_value()) << "written whole: nothing to tell";
}

}  // namespace
}  // namespace quorvane
