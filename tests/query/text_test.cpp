#include "query/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace quorvane {
namespace {

TEST(UrlEncode, escapesEveryByteOfTheUtf8Form) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"", ""}, {"ab1", "%61%62%31"}, {"a+b", "%61%2B%62"}, {"宝", "%E5%AE%9D"}, {"\n", "%0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text_UrlEncode(c.text), c.encoded) << c.text;
}

TEST(TextBetween, cutsBetweenFirstStartAndNextEnd) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* expected;
  } cases[] = {
      {"x[a]12[/a]", "[a]", "[/a]", "12"},
      {"x[a]12", "[a]", "[/a]", ""},                     // no end marker
      {"x[a][/a]", "[a]", "[/a]", ""},                   // adjacent markers
      {"[/a]x[a]12[/a]", "[a]", "[/a]", "12"},           // end before start is not used
      {"x12[/a]", "[a]", "[/a]", ""},                    // no start marker: empty, never a stray cut
      {"[a]1[/a][a]2[/a]", "[a]", "[/a]", "1"},          // first occurrence wins
      {"开始喽5|1|结束喽", "开始喽", "结束喽", "5|1|"},  // multi-byte markers
      {"", "[a]", "[/a]", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBetween::Cut(c.text, c.start, c.end), c.expected) << c.text;
  }
}

TEST(TextBetween, markerIsOnlyFoundWhereACharacterBegins) {
  // Every valid marker found in a text of two characters starts at one of them.
  const std::vector<std::string> chars = {"宝", "贝", "喽", "a", "|", "ｂ", "😀", "é", "没"};
  for (const auto& a : chars) {
    for (const auto& b : chars) {
      const std::string text = a + b;
      for (const auto& marker : chars) {
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) {
          EXPECT_TRUE(at == 0 || at == a.size()) << text << " / " << marker;
        }
      }
      EXPECT_EQ(TextBetween::Cut(text + "]", a, "]"), b);
    }
  }
}

TEST(Conversions, gbkRoundTripKeepsTheCharacters) {
  const std::string utf8 = "宝贝全称：连衣裙 韩版 ab12";
  const std::string gbk = utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 4), "\xB1\xA6\xB1\xB4");  // 宝贝 in GBK
  EXPECT_EQ(gbkToUtf8(gbk), utf8);
}

TEST(Conversions, big5IsMappedToSimplifiedCharacterForCharacter) {
  EXPECT_EQ(big5ToSimplified("\xC4\x5F\xA8\xA9"), "宝贝");            // 寶貝
  EXPECT_EQ(big5ToSimplified("\xB3\x73\xA6\xE7\xB8\xC8"), "连衣裙");  // 連衣裙
  EXPECT_EQ(big5ToSimplified("\xB0\xEA\xBB\xDA ab"), "国际 ab");      // 國際
}

TEST(Conversions, invalidBytesAreReplacedNeverDropped) {
  EXPECT_EQ(gbkToUtf8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(gbkToUtf8("a\xB1"), "a\xEF\xBF\xBD");  // lead byte cut off at the end
  EXPECT_EQ(utf8ToGbk("a\xC3(b"), "a?(b");
  EXPECT_EQ(utf8ToGbk("a😀b"), "a?b");  // no GBK form
  EXPECT_EQ(sanitiseUtf8("ok\xE5\xAE"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  const std::string noise(4096, '\x80');
  EXPECT_FALSE(big5ToSimplified(noise).empty());
}

TEST(TextHelpers, trimRemovesAsciiAndFullWidthSpacesOnly) {
  EXPECT_EQ(trimText("  　连衣裙 韩版　 "), "连衣裙 韩版");
  EXPECT_EQ(trimText("\tx\r\n"), "\tx\r\n");
  EXPECT_EQ(trimText("　 "), "");
}

TEST(TextHelpers, leadingIntegerRule) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"131|", 131}, {"  -7x", -7},  {"+5", 5}, {"", 0},
               {"abc", 0},    {"１２3", 123}, {"0", 0},  {"99999999999999999999999", LLONG_MAX}};
  for (const Case& c : cases) EXPECT_EQ(textToInt(c.text), c.value) << c.text;
}

TEST(TextHelpers, cutToBytesNeverSplitsACharacter) {
  EXPECT_EQ(cutUtf8("宝贝", 4), "宝");
  EXPECT_EQ(cutUtf8("宝贝", 6), "宝贝");
  EXPECT_EQ(cutUtf8("a宝", 2), "a");
  EXPECT_EQ(gbkLength("宝贝ab"), 6u);
}

}  // namespace
}  // namespace quorvane
