#include "monitor/status_text.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quorvane {
namespace {

TEST(MonitorStatusLine, countsAndCountdown) {
  EXPECT_EQ(Monitor_StatusLine({12, 9, 3, 0}, 10),
            " 共12个宝贝->已收录: 9 个->未收录: 3 个  正在监测->距下次查询还有: 10 Min");
  EXPECT_EQ(Monitor_StatusLine({5, 5, 0, 0}, -2),
            " 共5个宝贝->已收录: 5 个->未收录: 0 个  正在监测->距下次查询还有: -2 Min");
  // Failed checks count neither as indexed nor as not indexed; rows not checked yet count in the total alone.
  EXPECT_EQ(Monitor_StatusLine({12, 6, 3, 2}, 7),
            " 共12个宝贝->已收录: 6 个->未收录: 3 个->失败: 2 个  正在监测->距下次查询还有: 7 Min");
}

TEST(TextDateTime, noLeadingZerosButForMinutesAndSeconds) {
  std::tm t{};
  t.tm_year = 2013 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 9;
  t.tm_hour = 8;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  EXPECT_EQ(Text_DateTime(std::chrono::system_clock::from_time_t(std::mktime(&t))), "2013-11-9 8:05:09");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(Text_DateTime(std::chrono::system_clock::from_time_t(std::mktime(&t))), "2013-12-31 23:59:59");
}

}  // namespace
}  // namespace quorvane
