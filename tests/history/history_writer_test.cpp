#include "history/history_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/journaled_list.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::found;
using testing::notFound;

TEST(HistoryWriter, writesOnItsThreadInOrderAndClosesWithNothingLost) {
  testing::TempFolder folder;
  ListRows rows;
  ItemId item = 0;
  {
    HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
    rows.setJournal(&writer);
    rows.replace({"甲", "乙"}, 1000);
    item = rows.row(1)->item.id;
    for (int i = 0; i < 500; ++i) rows.applyCheck(1, i % 2 ? found("5") : notFound(), 2000 + i);
    const std::vector<CheckRecord> seen = writer.checksOf(item);
    ASSERT_EQ(seen.size(), 500u) << "a read comes after the writes queued before it";
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].at, 2000 + i);
    for (int i = 0; i < 100; ++i) rows.applyCheck(0, found("1"), 9000 + i);
    EXPECT_FALSE(writer.failed());
    rows.setJournal(nullptr);
  }  // the writer finishes its queue before it closes
  HistoryStore store(folder.file("history.db"));
  EXPECT_EQ(store.checksOf(rows.row(0)->item.id).size(), 100u);
  EXPECT_EQ(store.loadList().rows[1].item, rows.row(1)->item);
}

TEST(HistoryWriter, anErrorStopsTheWritingAndIsReported) {
  testing::TempFolder folder;
  ListRows rows;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  rows.setJournal(&writer);
  rows.replace({"甲"}, 1000);
  writer.flush();
  writer.listChanged({false, {{rows.row(0)->item.id, 2, "同一个编号", 0, true}}});  // a second item 1 cannot be
  writer.flush();
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.failure(), "");
  rows.applyCheck(0, found("1"), 2000);
  EXPECT_TRUE(writer.checksOf(rows.row(0)->item.id).empty()) << "reads answer at once, empty";
  rows.setJournal(nullptr);
}

TEST(HistoryWriter, queueingFromAnotherThreadWhileItWrites) {
  testing::TempFolder folder;
  ListRows rows;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  rows.setJournal(&writer);
  rows.replace({"甲"}, 1000);
  std::thread window([&] {
    for (int i = 0; i < 300; ++i) rows.applyCheck(0, found("1"), 2000 + i);
  });
  window.join();
  EXPECT_EQ(writer.checksOf(rows.row(0)->item.id).size(), 300u);
  rows.setJournal(nullptr);
}

}  // namespace
}  // namespace quorvane
