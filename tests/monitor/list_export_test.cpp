#include "monitor/list_export.h"

#include <gtest/gtest.h>

#include "monitor/list_columns.h"
#include "monitor/status_text.h"
#include "support/journaled_list.h"

namespace quorvane {
namespace {

// The export is the list as it shows, every column of the list's table, then
// what the history knows of each item.
TEST(ListExport, theListsColumnsThenTheHistorysFigures) {
  ListRows rows;
  rows.replace({"甲", "乙"}, 0);
  rows.applyCheck(0, testing::found("36"), 90 * 60'000);
  rows.applyCheck(1, testing::found("2"), 60'000);
  testing::dropRow(rows, 1, 120'000);
  const CsvTable table = exportTable(rows);

  std::vector<std::string> header;
  for (const ListColumnEntry& c : kListColumnTable) header.emplace_back(c.header);
  ASSERT_EQ(table.header.size(), header.size() + 3);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), table.header.begin())) << "the list's own columns first";
  EXPECT_EQ(std::vector<std::string>(table.header.end() - 3, table.header.end()),
            (std::vector<std::string>{"上次查询", "收录用时", "掉收录次数"}));

  const auto at = [](EpochMs ms) { return Text_DateTime(fromEpochMs(ms)); };
  EXPECT_EQ(table.cells,
            (std::vector<std::string>{"1", "甲", "已收录", "36", at(90 * 60'000), at(90 * 60'000), "1小时30分", "0",
                                      "2", "乙", "掉收录", "0", at(60'000), at(120'000), "1分", "1"}));
}

}  // namespace
}  // namespace quorvane
