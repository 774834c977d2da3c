#include "update/startup_parameters.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>

#include "app/tab_control.h"
#include "core/shutdown.h"
#include "core/version.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"
#include "update/startup_verdict.h"
#include "update/update_channel.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

const char* const kCannotConnect = "无法连接到服务器!部分功能可能无法使用";
const char* const kSuspended = "软件已暂停服务!如有疑问请联系QQ：80012001 或 80012002";

// The stand-in site playing one scenario, with every address pointed at it.
class SiteScenario {
 public:
  explicit SiteScenario(const char* scenario) : site(scenario) {
    site.start();
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
  }
  ~SiteScenario() { setAddressesForTesting(testing::closedAddresses()); }
  // The text as the site serves it: its address and the version numbers filled in.
  std::string withBase(std::string text) const {
    const std::pair<std::string, std::string> fills[] = {{"{base}", site.baseUrl() + "/"},
                                                         {"{current}", std::to_string(kVersionNumber)},
                                                         {"{newer}", std::to_string(kVersionNumber + 1)}};
    for (const auto& [mark, value] : fills) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }
  standin::StandinSite site;
};

// Waits until the parameter timer's first tick has run its routine: the timer
// is then off, or set to read the pages again in a minute.
bool parametersRead(MainWindowFixture& f) {
  QTimer* t = f.window->timer(Ctl::时钟_网站配置);
  return pumpUntil([&] { return !t->isActive() || t->interval() == kParameterRetryMs; }, 15000);
}

TEST(StartupParameters, eachOutcomeOfTheParameterPages) {
  const std::string ready = "{current}|1|{base}|update/|||||{base}help|";
  const auto readAt = std::chrono::system_clock::from_time_t(1384392600);  // the last good reading
  const std::string fromCache = " 暂时连不上服务器，使用 " + monthDayTime(readAt) + " 的参数";
  const std::string readyNotice = " 全自动监测宝贝收录情况，防止掉收录，随时掌握您的宝贝收录变化！";
  constexpr auto kSelf = UpdateChannel::SelfUpdate;
  constexpr auto kPackage = UpdateChannel::SystemPackage;
  struct Case {
    const char* scenario;
    const char* cachedBefore;  // the text a former start cached
    UpdateChannel channel;
    bool unlocked;
    int tab;
    const char* message;  // the one message box, or nullptr
    bool exits;
    bool updater;
    std::string cached;
    std::string notice{};  // the message pane afterwards; empty: not looked at
  } cases[] = {
      {"ready", "stale|1|", kSelf, true, 0, nullptr, false, false, ready, readyNotice},
      {"ready-tab1", "stale|1|", kSelf, true, 1, nullptr, false, false, ready},
      {"current-version", "stale|1|", kSelf, true, 0, nullptr, false, false, ready},
      {"update", "stale|1|", kSelf, false, 0, nullptr, false, true, "{newer}|1|{base}|update/|||||{base}help|"},
      {"suspended", "stale|1|", kSelf, false, 0, kSuspended, true, false, "{current}|0|{base}|update/|||||{base}help|"},
      {"suspended-newer", "stale|1|", kSelf, false, 0, kSuspended, true, false,
       "{newer}|0|{base}|update/|||||{base}help|"},
      {"fallback", "stale|1|", kSelf, true, 1, nullptr, false, false,
       "{current}|1|{base}|update/|备用论坛||||{base}help|"},
      {"trailing-bar", "stale|1|", kSelf, true, 0, nullptr, false, false, "{current}|"},
      {"no-first", "stale|1|", kSelf, true, 0, nullptr, false, false, ready},
      // Out of reach: the last good text is kept and acted on, and said so.
      {"unreachable", "stale|1|", kSelf, true, 0, nullptr, false, false, "stale|1|", fromCache},
      {"no-bar", "stale|1|", kSelf, true, 0, nullptr, false, false, "stale|1|", fromCache},
      {"unreachable", "{newer}|1|", kSelf, true, 0, nullptr, false, false, "{newer}|1|", fromCache},
      // Nothing usable cached: locked, as the program cannot know its service is on.
      {"unreachable", "", kSelf, false, 0, kCannotConnect, false, false, ""},
      {"unreachable", "stale|0|", kSelf, false, 0, kCannotConnect, false, false, "stale|0|"},
      // Installed as a package: a page out of reach never locks; updates come from the system.
      {"unreachable", "", kPackage, true, 0, nullptr, false, false, ""},
      {"unreachable", "stale|0|", kPackage, true, 0, nullptr, false, false, "stale|0|"},
      {"suspended", "", kPackage, false, 0, kSuspended, true, false, "{current}|0|{base}|update/|||||{base}help|"},
      {"update", "", kPackage, true, 0, nullptr, false, false, "{newer}|1|{base}|update/|||||{base}help|",
       " 有新版本 V" + versionTextOf(kVersionNumber + 1) + "，请通过系统的软件更新安装"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " with " + c.cachedBefore + " cached" +
                 (c.channel == kPackage ? ", as a package" : ""));
    SiteScenario scenario(c.scenario);
    setUpdateChannelForTesting(c.channel);
    std::filesystem::remove(iniPath());
    if (*c.cachedBefore) {
      ASSERT_TRUE(writeCachedParameterText(scenario.withBase(c.cachedBefore), readAt));
    }
    MainWindowFixture f;
    int updaterLoads = 0;
    // The updater takes over and ends the program.
    dialogSeams().loadUpdaterWindow = [&] {
      ++updaterLoads;
      requestShutdown();
    };
    ASSERT_TRUE(parametersRead(f));
    setUpdateChannelForTesting(std::nullopt);

    EXPECT_EQ(!f.window->tabs()->isLocked(), c.unlocked);
    if (c.unlocked) {
      EXPECT_EQ(f.window->tabs()->currentIndex(), c.tab);
      EXPECT_EQ(f.window->pane(0)->text(), " 运行正常");
    } else {
      EXPECT_EQ(f.window->pane(0)->text(), " 正在加载...");
    }
    if (!c.notice.empty()) {
      EXPECT_EQ(f.window->pane(1)->text().toStdString(), c.notice);
    }
    if (c.message) {
      ASSERT_EQ(f.messages.size(), 1u);
      EXPECT_EQ(f.messages[0].text, c.message);
      EXPECT_EQ(f.messages[0].flags, 48);
      EXPECT_EQ(f.messages[0].title, "提示");
    } else {
      EXPECT_TRUE(f.messages.empty());
    }
    EXPECT_EQ(f.exitCodes, c.exits ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(updaterLoads, c.updater ? 1 : 0);
    EXPECT_EQ(readCachedParameterText(), scenario.withBase(c.cached));
    const bool retries = std::string(c.scenario) == "unreachable" || std::string(c.scenario) == "no-bar";
    EXPECT_EQ(f.window->timer(Ctl::时钟_网站配置)->isActive(), retries) << "read again in a minute";
  }
}

// A start that acted on the cached text goes on reading the pages every
// minute: fresh parameters then count, a suspension too.
TEST(StartupParameters, aStartFromTheCacheActsOnTheFreshParametersWhenTheyCome) {
  for (const char* later : {"ready", "suspended"}) {
    SCOPED_TRACE(later);
    SiteScenario scenario("unreachable");
    std::filesystem::remove(iniPath());
    ASSERT_TRUE(writeCachedParameterText("130|1|http://127.0.0.1:1/|update/|", std::chrono::system_clock::now()));
    MainWindowFixture f;
    ASSERT_TRUE(parametersRead(f));
    ASSERT_FALSE(f.window->tabs()->isLocked());
    EXPECT_NE(f.window->pane(1)->text().toStdString().find("暂时连不上服务器"), std::string::npos);
    QTimer* t = f.window->timer(Ctl::时钟_网站配置);
    ASSERT_TRUE(t->isActive());

    ASSERT_TRUE(scenario.site.setScenario(later));
    QMetaObject::invokeMethod(t, "timeout");
    ASSERT_TRUE(pumpUntil([&] { return !t->isActive() || !f.exitCodes.empty(); }, 15000));
    if (std::string(later) == "ready") {
      EXPECT_TRUE(f.messages.empty());
      EXPECT_EQ(f.window->pane(1)->text().toStdString().find("暂时连不上服务器"), std::string::npos)
          << "the notice of the cached parameters goes";
      EXPECT_FALSE(f.window->tabs()->isLocked());
    } else {
      ASSERT_EQ(f.messages.size(), 1u);
      EXPECT_EQ(f.messages[0].text, kSuspended);
      EXPECT_EQ(f.exitCodes, std::vector<int>{0});
    }
  }
}

// With nothing cached the panel stays locked, but the usage page can be read.
TEST(StartupParameters, theUsagePageOpensWhileThePanelIsLocked) {
  SiteScenario scenario("unreachable");
  std::filesystem::remove(iniPath());
  MainWindowFixture f;
  ASSERT_TRUE(parametersRead(f));
  ASSERT_TRUE(f.window->tabs()->isLocked());
  EXPECT_FALSE(f.window->control(Ctl::按钮_开始自动监测)->isEnabled());
  QTabBar* bar = f.window->tabs()->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(f.window->tabs()->currentIndex(), 1);
  auto* help = f.window->as<QTextBrowser>(Ctl::超文本浏览框3);
  EXPECT_TRUE(help->isEnabled());
  EXPECT_TRUE(help->isVisible());
  EXPECT_FALSE(help->toPlainText().isEmpty()) << "the usage page (or the maker's news in its place)";
}

// Without parameters the pages are read again every minute, without a second
// message, and the panel unlocks as soon as they come.
TEST(StartupParameters, theLockedPanelUnlocksWhenTheParametersComeLater) {
  SiteScenario scenario("unreachable");
  MainWindowFixture f;
  ASSERT_TRUE(parametersRead(f));
  QTimer* t = f.window->timer(Ctl::时钟_网站配置);
  ASSERT_TRUE(t->isActive());
  QMetaObject::invokeMethod(t, "timeout");  // a minute later, still nothing
  ASSERT_TRUE(parametersRead(f));
  EXPECT_EQ(f.messages.size(), 1u) << "the user is told once";
  EXPECT_TRUE(f.window->tabs()->isLocked());

  ASSERT_TRUE(scenario.site.setScenario("ready"));
  QMetaObject::invokeMethod(t, "timeout");
  ASSERT_TRUE(pumpUntil([&] { return !f.window->tabs()->isLocked(); }, 15000));
  EXPECT_FALSE(t->isActive());
  EXPECT_EQ(f.window->pane(0)->text(), " 运行正常");
  EXPECT_EQ(f.window->focusWidget(), f.window->control(Ctl::按钮_查询)) << "ready for a check";
}

TEST(StartupParameters, windowKeepsAnsweringWhileThePagesAreRead) {
  SiteScenario scenario("ready");
  // Each parameter page is held back until the window thread has handled an event.
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> pageRequested{false}, windowAnswered{false};
  std::atomic<int> pagesServedAfterAnswer{0}, pagesServed{0};
  scenario.site.setBeforeParameterPage([&] {
    pageRequested = true;
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return windowAnswered.load(); });
    pagesServed++;
    if (windowAnswered) pagesServedAfterAnswer++;
  });
  MainWindowFixture f;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!pageRequested) return;
    std::lock_guard lock(m);
    windowAnswered = true;
    cv.notify_all();
  });
  probe.start(5);
  ASSERT_TRUE(parametersRead(f));
  EXPECT_EQ(pagesServed.load(), 2);
  EXPECT_EQ(pagesServedAfterAnswer.load(), 2) << "the window thread was blocked during the fetch";
  EXPECT_FALSE(f.window->tabs()->isLocked());
}

// The news page shows in tab 1; the two viewers never seen visit their pages
// and render nothing.
TEST(StartupParameters, viewersShowTheNewsPageAndVisitTheHiddenOnes) {
  SiteScenario scenario("ready");
  MainWindowFixture f;
  auto viewerText = [&](Ctl c) { return f.window->as<QTextBrowser>(c)->toPlainText().toStdString(); };
  ASSERT_TRUE(pumpUntil([&] { return runningWorkers() == 0; }));
  EXPECT_NE(viewerText(Ctl::超文本浏览框3).find("Quorvane V" + std::string(kVersionText) + " 发布"), std::string::npos);
  EXPECT_EQ(viewerText(Ctl::超文本浏览框1), "");
  EXPECT_EQ(viewerText(Ctl::超文本浏览框2), "");
  const auto paths = scenario.site.requestedPaths();
  for (const char* page : {"/product/1", "/product/2"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), page), paths.end()) << page;
  }
}

}  // namespace
}  // namespace quorvane
