#include "update/startup_verdict.h"

#include <gtest/gtest.h>

#include "core/version.h"

namespace quorvane {
namespace {

constexpr auto kSelf = UpdateChannel::SelfUpdate;
constexpr auto kPackage = UpdateChannel::SystemPackage;

// One reading: what came fresh (empty: nothing), what was cached, how the build
// is updated, whether the panel is already open; and what follows.
struct Row {
  const char* why;
  std::string fresh;
  std::string cached;
  UpdateChannel channel;
  bool unlocked;
  StartupStep step;
  bool readAgain;
  bool tellUnreachable;
  bool fromCache;
};

const std::string kCurrent = std::to_string(kVersionNumber);
const std::string kNewer = std::to_string(kVersionNumber + 1);

TEST(StartupVerdict, eachReadingLeadsToItsStep) {
  using S = StartupStep;
  const Row rows[] = {
      {"fresh parameters open the panel", kCurrent + "|1|", "", kSelf, false, S::Unlock, false, false, false},
      {"a suspension wins over everything", kNewer + "|0|", "x|1|", kSelf, false, S::Suspend, false, false, false},
      {"a suspension comes while working", kCurrent + "|0|", "", kSelf, true, S::Suspend, false, false, false},
      {"a package is suspended too", kCurrent + "|0|", "", kPackage, false, S::Suspend, false, false, false},
      {"a newer version updates the portable build", kNewer + "|1|", "", kSelf, false, S::Update, false, false, false},
      {"the package leaves it to the system", kNewer + "|1|", "", kPackage, false, S::Unlock, false, false, false},
      {"fresh parameters after the cache keep the panel", kCurrent + "|1|", "", kSelf, true, S::Keep, false, false,
       false},
      {"nothing fresh: the cache stands in", "", kCurrent + "|1|", kSelf, false, S::Unlock, true, false, true},
      {"nothing fresh: a cached newer version is no update", "", kNewer + "|1|", kSelf, false, S::Unlock, true, false,
       true},
      {"a text too short for a switch is no suspension", "", kCurrent, kSelf, false, S::Unlock, true, false, true},
      {"nothing fresh, a suspended cache: locked", "", kCurrent + "|0|", kSelf, false, S::Keep, true, true, false},
      {"nothing at all: locked", "", "", kSelf, false, S::Keep, true, true, false},
      {"nothing at all, a package: open", "", "", kPackage, false, S::Unlock, true, false, false},
      {"nothing fresh while working: as it was", "", "", kSelf, true, S::Keep, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    StartupFacts f;
    f.text = r.fresh;
    f.second = splitParameterFields(r.fresh);
    f.cached.text = r.cached;
    f.channel = r.channel;
    f.unlocked = r.unlocked;
    const StartupVerdict v = decideStartup(f);
    EXPECT_EQ(v.step, r.step);
    EXPECT_EQ(v.readAgain, r.readAgain);
    EXPECT_EQ(v.tellUnreachable, r.tellUnreachable);
    EXPECT_EQ(v.fromCache, r.fromCache);
  }
}

TEST(StartupVerdict, theStatusBarSaysWhereTheParametersCameFrom) {
  StartupFacts f;
  f.cached.text = kCurrent + "|1|";
  f.cached.readAt = std::chrono::system_clock::from_time_t(1384392600);
  EXPECT_EQ(decideStartup(f).notice, " 暂时连不上服务器，使用 " + monthDayTime(*f.cached.readAt) + " 的参数");
  f.cached.readAt.reset();  // a cache of an older version holds no time
  EXPECT_EQ(decideStartup(f).notice, " 暂时连不上服务器，使用上次保存的参数");

  f.cached.text.clear();
  f.nextReading = std::chrono::system_clock::from_time_t(1384392600);
  EXPECT_EQ(decideStartup(f).notice, " 面板已锁定：暂时连不上服务器，" + hourMinute(f.nextReading) + " 自动重试");

  f.text = kNewer + "|1|";
  f.second = splitParameterFields(f.text);
  f.channel = kPackage;
  EXPECT_EQ(decideStartup(f).notice, " 有新版本 V" + versionTextOf(kVersionNumber + 1) + "，请通过系统的软件更新安装");
}

TEST(StartupVerdict, timesAndVersionsAreWrittenAsTheWindowShowsThem) {
  EXPECT_EQ(versionTextOf(130), "1.3");
  EXPECT_EQ(versionTextOf(131), "1.3.1");
  EXPECT_EQ(versionTextOf(200), "2.0");
  std::tm t{};
  t.tm_year = 113;
  t.tm_mon = 10;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
  EXPECT_EQ(monthDayTime(when), "11-04 09:05");
  EXPECT_EQ(hourMinute(when), "9:05");
}

}  // namespace
}  // namespace quorvane
