#include "monitor/title_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "query/text.h"

namespace quorvane {
namespace {

using Titles = std::vector<std::string>;

TEST(TitleSplit, ruleAsATable) {
  struct Case {
    std::string text;
    Titles titles;
  } cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},          // separator at the end: no empty last title
      {"A\r\n\r\nB", {"A", "", "B"}},      // two separators: an empty title stays
      {"A\r\nA", {"A", "A"}},              // duplicates stay
      {" A \r\n　B　", {" A ", "　B　"}},  // nothing is trimmed
      {"", {}},                            // empty text: no titles
      {"\r\n", {""}},                      // one empty title
      {"A\nB\rC", {"A\nB\rC"}},            // lone LF or CR do not separate
      {"宝贝\r\n连衣裙", {"宝贝", "连衣裙"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitTitles(c.text), c.titles) << c.text;
}

TEST(TitleFileDecoding, commonEditorEncodingsGiveTheSameTitles) {
  const std::string utf8 = "连衣裙 韩版\r\n宝贝全称 ２０１３\r\nabc\r\n";
  const std::string gbk = utf8ToGbk(utf8);
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  // Every character here is in the basic plane: one UTF-16 unit each.
  for (char32_t cp : std::u32string(U"连衣裙 韩版\r\n宝贝全称 ２０１３\r\nabc\r\n")) {
    utf16le.push_back(static_cast<char>(cp & 0xFF));
    utf16le.push_back(static_cast<char>(cp >> 8));
    utf16be.push_back(static_cast<char>(cp >> 8));
    utf16be.push_back(static_cast<char>(cp & 0xFF));
  }
  const Titles expected = {"连衣裙 韩版", "宝贝全称 ２０１３", "abc"};
  for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, gbk, utf16le, utf16be}) {
    EXPECT_EQ(splitTitles(decodeTitleFile(bytes)), expected);
  }
}

TEST(TitleFileDecoding, textEndsAtNulOrEndOfFileMark) {
  EXPECT_EQ(decodeTitleFile(std::string("A\r\nB\0C", 6)), "A\r\nB");
  EXPECT_EQ(decodeTitleFile("A\r\nB\x1A"
                            "C"),
            "A\r\nB");
}

TEST(TitleFileReading, readsReadOnlyAndReportsWhatCannotBeRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane-titles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "titles.txt";
  std::ofstream(file) << "A\r\nB";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);  // read-only files open too
  EXPECT_EQ(readTitleFileBytes(file.string()), "A\r\nB");
  EXPECT_EQ(readTitleFileBytes((dir / "missing.txt").string()), std::nullopt);
  EXPECT_EQ(readTitleFileBytes(dir.string()), std::nullopt) << "a folder is not a title file";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
