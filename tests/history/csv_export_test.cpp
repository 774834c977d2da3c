#include "history/csv_export.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/plain_files.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(CsvExport, fieldsQuotedAndGuarded) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"连衣裙 韩版", "连衣裙 韩版"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"说\"好\"的", "\"说\"\"好\"\"的\""},
      {"两\r\n行", "\"两\r\n行\""},
      {"=1+1", "'=1+1"},
      {"+86 电话", "'+86 电话"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"=HYPERLINK(\"http://x\",\"点\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"点\"\")\""},
      {"1=1", "1=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(csvField(c.text), c.field) << c.text;
}

const std::vector<std::string> kHeader = {"序号",     "宝贝全称", "收录状态", "宝贝个数",
                                          "收录时间", "上次查询", "收录用时", "掉收录次数"};

CsvTable tableOf(const std::vector<std::vector<std::string>>& rows) {
  CsvTable t{kHeader, {}};
  for (const auto& r : rows) t.cells.insert(t.cells.end(), r.begin(), r.end());
  return t;
}

TEST(CsvExport, documentIsUtf8WithBomAndCrLf) {
  const std::string doc =
      csvDocument(tableOf({{"1", "甲", "已收录", "36", "2013-11-9 8:05:09", "2013-11-9 8:05:09", "2天", "0"}}));
  EXPECT_EQ(doc.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(doc.substr(3),
            "序号,宝贝全称,收录状态,宝贝个数,收录时间,上次查询,收录用时,掉收录次数\r\n"
            "1,甲,已收录,36,2013-11-9 8:05:09,2013-11-9 8:05:09,2天,0\r\n");
}

// Read back by another parser: the sqlite3 shell's CSV import.
TEST(CsvExport, readBackByACsvParserGivesTheCells) {
  const std::vector<std::vector<std::string>> rows = {
      {"1", "普通标题", "已收录", "36", "2013-11-9 8:05:09", "2013-11-10 9:00:00", "1天2小时", "0"},
      {"2", "带,逗号和\"引号\"", "未收录", "0", "", "2013-11-10 9:00:01", "", "3"},
      {"3", "=cmd|' /C calc'!A0", "掉收录", "0", "", "", "", "1"},
      {"4", "换\r\n行", "查询失败", "", "", "", "", "0"},
      {"5", "-2+3", "", "", "", "", "", "0"},
  };
  testing::TempFolder folder;
  const fs::path csv = folder.file("导出结果.csv");
  ASSERT_TRUE(replaceFileWhole(csv, csvDocument(tableOf(rows))));
  EXPECT_FALSE(fs::exists(csv.string() + ".part"));
  const fs::path db = folder.file("read.db");
  const std::string command = "sqlite3 '" + db.string() + "' -cmd '.mode csv' \".import '" + csv.string() + "' t\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  SQLite::Database read(db);
  SQLite::Statement columns(read, "SELECT name FROM pragma_table_info('t') ORDER BY cid");
  for (std::string_view header : kHeader) {
    ASSERT_TRUE(columns.executeStep());
    EXPECT_EQ(columns.getColumn(0).getString(), header) << "no byte-order mark left in the first name";
  }
  SQLite::Statement all(read, "SELECT * FROM t ORDER BY rowid");
  for (const auto& row : rows) {
    ASSERT_TRUE(all.executeStep());
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string cell = all.getColumn(static_cast<int>(i)).getString();
      const bool guarded = !row[i].empty() && std::string_view("=+-@").find(row[i][0]) != std::string_view::npos;
      EXPECT_EQ(cell, guarded ? "'" + row[i] : row[i]) << row[0] << "/" << i;
    }
  }
  EXPECT_FALSE(all.executeStep());
}

TEST(CsvExport, durations) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {{0, "不到1分钟"},        {59'999, "不到1分钟"}, {60'000, "1分"},          {3'600'000, "1小时"},
               {3'900'000, "1小时5分"}, {86'400'000, "1天"},   {93'600'000, "1天2小时"}, {-5'000, "不到1分钟"}};
  for (const Case& c : cases) EXPECT_EQ(durationText(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace quorvane
