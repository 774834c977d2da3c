#include "history/history_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "history/item_book.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

TEST(HistoryWriter, writesOnItsThreadInOrderAndClosesWithNothingLost) {
  testing::TempFolder folder;
  ItemBook book;
  ItemId item = 0;
  {
    HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
    writer.listChanged(book.replace({"甲", "乙"}, 1000));
    item = book.row(1)->id;
    for (int i = 0; i < 500; ++i) {
      const auto check = book.recordCheck(1, i % 2 ? CheckVerdict::Indexed : CheckVerdict::NotIndexed,
                                          i % 2 ? "5" : "0", "", 2000 + i);
      writer.checkRecorded(*check, *book.row(1), {ShownState::Indexed, "5", "", ""});
    }
    const std::vector<CheckRecord> seen = writer.checksOf(item);
    ASSERT_EQ(seen.size(), 500u) << "a read comes after the writes queued before it";
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].at, 2000 + i);
    for (int i = 0; i < 100; ++i) {
      writer.checkRecorded(*book.recordCheck(0, CheckVerdict::Indexed, "1", "", 9000 + i), *book.row(0), {});
    }
    EXPECT_FALSE(writer.failed());
  }  // the writer finishes its queue before it closes
  HistoryStore store(folder.file("history.db"));
  EXPECT_EQ(store.checksOf(book.row(0)->id).size(), 100u);
  EXPECT_EQ(store.loadList().rows[1].item, *book.row(1));
}

TEST(HistoryWriter, anErrorStopsTheWritingAndIsReported) {
  testing::TempFolder folder;
  ItemBook book;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  writer.listChanged(book.replace({"甲"}, 1000));
  writer.flush();
  writer.listChanged({false, {{book.row(0)->id, 2, "同一个编号", 0, true}}});  // a second item 1 cannot be
  writer.flush();
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.failure(), "");
  writer.checkRecorded(*book.recordCheck(0, CheckVerdict::Indexed, "1", "", 2000), *book.row(0), {});
  EXPECT_TRUE(writer.checksOf(book.row(0)->id).empty()) << "reads answer at once, empty";
}

TEST(HistoryWriter, queueingFromAnotherThreadWhileItWrites) {
  testing::TempFolder folder;
  ItemBook book;
  HistoryWriter writer(std::make_unique<HistoryStore>(folder.file("history.db")));
  writer.listChanged(book.replace({"甲"}, 1000));
  std::thread window([&] {
    for (int i = 0; i < 300; ++i) {
      writer.checkRecorded(*book.recordCheck(0, CheckVerdict::Indexed, "1", "", 2000 + i), *book.row(0), {});
    }
  });
  window.join();
  EXPECT_EQ(writer.checksOf(book.row(0)->id).size(), 300u);
}

}  // namespace
}  // namespace quorvane
