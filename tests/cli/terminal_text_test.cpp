#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quorvane {
namespace {

TEST(TerminalText, outsideTextIsShownValidAndWithItsControlsEscaped) {
  const struct {
    const char* name;
    std::string in;
    std::string shown;
  } cases[] = {
      {"Chinese and ASCII pass", "连衣裙 韩版 2013新款", "连衣裙 韩版 2013新款"},
      {"the tab stays a column break", "甲\t乙", "甲\t乙"},
      {"a colour code", "红\x1B[31m色", "红\\u001b[31m色"},
      {"line ends and a bell", "a\r\nb\a", "a\\u000d\\u000ab\\u0007"},
      {"DEL", "a\x7F", "a\\u007f"},
      {"C1 controls (CSI, NEL)",
       "a\xC2\x9B"
       "2J\xC2\x85",
       "a\\u009b2J\\u0085"},
      {"the first printable above C1 passes", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"GBK bytes are replaced", "\xC1\xAC\xD2\xC2", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a lone C2 at the end", "a\xC2", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableText(c.in), c.shown) << c.name;
}

TEST(TerminalText, aJsonLineNeverThrowsAndStaysJsonOnceMadePrintable) {
  const nlohmann::json value{{"title", "\xC1\xAC\xD2\xC2 \x1B[31m"}, {"folder", std::string("/tmp/\xB1\xA6\xC2\x9B")}};
  std::string line;
  ASSERT_NO_THROW(line = jsonLine(value));
  const nlohmann::json back = nlohmann::json::parse(printableText(line));
  const std::string replaced = "\xEF\xBF\xBD";
  EXPECT_EQ(back["title"].get<std::string>(), replaced + replaced + replaced + replaced + " \x1B[31m");
  EXPECT_EQ(back["folder"].get<std::string>(), "/tmp/" + replaced + replaced + "\xC2\x9B")
      << "a C1 escape is a JSON escape";
}

}  // namespace
}  // namespace quorvane
