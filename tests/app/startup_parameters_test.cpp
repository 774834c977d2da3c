#include "update/startup_parameters.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <condition_variable>

#include "app/tab_control.h"
#include "core/shutdown.h"
#include "core/version.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"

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
  struct Case {
    const char* scenario;
    bool unlocked;
    int tab;
    const char* message;  // the one message box, or nullptr
    bool exits;
    bool updater;
    std::string cached;
  } cases[] = {
      {"ready", true, 0, nullptr, false, false, ready},
      {"ready-tab1", true, 1, nullptr, false, false, ready},
      {"current-version", true, 0, nullptr, false, false, ready},
      {"update", false, 0, nullptr, false, true, "{newer}|1|{base}|update/|||||{base}help|"},
      {"suspended", false, 0, kSuspended, true, false, "{current}|0|{base}|update/|||||{base}help|"},
      {"suspended-newer", false, 0, kSuspended, true, false, "{newer}|0|{base}|update/|||||{base}help|"},
      {"unreachable", false, 0, kCannotConnect, false, false, ""},
      {"fallback", true, 1, nullptr, false, false, "{current}|1|{base}|update/|备用论坛||||{base}help|"},
      {"no-bar", false, 0, kCannotConnect, false, false, ""},
      {"trailing-bar", true, 0, nullptr, false, false, "{current}|"},
      {"no-first", true, 0, nullptr, false, false, ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SiteScenario scenario(c.scenario);
    ASSERT_TRUE(writeCachedParameterText("stale|1|"));
    MainWindowFixture f;
    int updaterLoads = 0;
    // The updater takes over and ends the program.
    dialogSeams().loadUpdaterWindow = [&] {
      ++updaterLoads;
      requestShutdown();
    };
    ASSERT_TRUE(parametersRead(f));

    EXPECT_EQ(f.window->control(Ctl::选择夹1)->isEnabled(), c.unlocked);
    if (c.unlocked) {
      EXPECT_EQ(f.window->tabs()->currentIndex(), c.tab);
      EXPECT_EQ(f.window->pane(0)->text(), " 运行正常");
    } else {
      EXPECT_EQ(f.window->pane(0)->text(), " 正在加载...");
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
    const bool retries = c.message == kCannotConnect;
    EXPECT_EQ(f.window->timer(Ctl::时钟_网站配置)->isActive(), retries) << "read again in a minute";
  }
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
  EXPECT_FALSE(f.window->control(Ctl::选择夹1)->isEnabled());

  ASSERT_TRUE(scenario.site.setScenario("ready"));
  QMetaObject::invokeMethod(t, "timeout");
  ASSERT_TRUE(pumpUntil([&] { return f.window->control(Ctl::选择夹1)->isEnabled(); }, 15000));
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
  EXPECT_TRUE(f.window->control(Ctl::选择夹1)->isEnabled());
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
