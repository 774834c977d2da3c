#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "desktop/links.h"
#include "desktop/tray.h"

namespace quorvane {
namespace {

// Valid UTF-8 that ends on a whole character.
bool endsOnCharacter(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (i + len > s.size()) return false;
    i += len;
  }
  return true;
}

TEST(TrayTip, isTheMakersTipAndLongTipsAreCutOnACharacter) {
  EXPECT_EQ(trayTipText(), "Tarnwick旗下软件\r\n名称：Quorvane\r\nTarnwick网址：www.tarnwick.com");

  const std::string ascii(200, 'a');
  EXPECT_EQ(fitTrayTip(ascii), std::string(127, 'a'));
  EXPECT_EQ(fitTrayTip(std::string(127, 'b')), std::string(127, 'b'));
  std::string chinese;
  for (int i = 0; i < 60; ++i) chinese += "宝";  // 3 bytes each: 42 whole characters fit
  const std::string cut = fitTrayTip(chinese);
  EXPECT_EQ(cut.size(), 126u);
  EXPECT_TRUE(endsOnCharacter(cut));
}

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) m_saved = tz;
    m_had = tz != nullptr;
  }
  void TearDown() override {
    if (m_had) {
      setenv("TZ", m_saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::string m_saved;
  bool m_had = false;
};

TEST_F(LocalZone, dayOfMonthIsTheLocalDate) {
  // 2013-11-09 16:30 UTC is already the 10th in Beijing (UTC+8).
  const auto when = std::chrono::system_clock::from_time_t(1384014600);
  use("UTC0");
  EXPECT_EQ(dayOfMonth(when), 9);
  use("CST-8");
  EXPECT_EQ(dayOfMonth(when), 10);
}

}  // namespace
}  // namespace quorvane
