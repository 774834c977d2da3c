#include <gtest/gtest.h>

#include <QTextBrowser>
#include <cstdlib>
#include <string>

#include "app/builtin_help.h"
#include "app/data_folder.h"
#include "desktop/autostart.h"
#include "history/history_open.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"
#include "update/update_channel.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

// What a shop owner must find on the usage page, as the viewer shows it.
const char* const kUsageFacts[] = {
    "已收录",         "未收录",       "掉收录",        "查询失败",   "一行一个宝贝全称", "UTF-8、GBK（ANSI）、UTF-16",
    "空行会被忽略",   "5 到 600",     "会自动改回 10", "托盘",       "开机自动启动",     "使用上次读到的参数",
    "每分钟自动重试", "查看收录历史", "导出结果...",   "掉收录提醒", "删除选中的宝贝",   "自动继续监测",
    "收录记录未保存", "待确认",       "设为参照宝贝",  "自动放慢",   "被拦截",           "页面不认识",
    "quorvane-cli",
};

std::string helpTabText(MainWindowFixture& f) {
  return f.window->as<QTextBrowser>(Ctl::超文本浏览框3)->toPlainText().toStdString();
}

// The page says how this build is updated, and what a start without the server does.
TEST(HelpTab, tellsHowThisBuildIsUpdated) {
  for (const UpdateChannel channel : {UpdateChannel::SelfUpdate, UpdateChannel::SystemPackage}) {
    setUpdateChannelForTesting(channel);
    const std::string page = builtInHelpPage();
    const bool self = channel == UpdateChannel::SelfUpdate;
    EXPECT_EQ(page.find("自动下载并安装更新") != std::string::npos, self);
    EXPECT_EQ(page.find("通过系统的软件更新安装") != std::string::npos, !self);
    EXPECT_EQ(page.find("操作面板会锁定") != std::string::npos, self);
    EXPECT_EQ(page.find("{{"), std::string::npos) << "every field filled in";
  }
  setUpdateChannelForTesting(std::nullopt);
}

TEST(HelpTab, showsTheBuiltInUsagePageWhenTheNewsPageCannotBeFetched) {
  standin::StandinSite site;
  ASSERT_GT(site.start(), 0);
  const struct {
    const char* what;
    std::string news;
    bool builtIn;
  } cases[] = {
      {"news page answers 404", site.baseUrl() + "/no-such-news", true},
      {"news site cannot be reached", "http://127.0.0.1:1/news", true},
      {"news page served", site.baseUrl() + "/news", false},
  };
  for (const auto& c : cases) {
    Addresses a = testing::addressesOn(site.baseUrl());
    a.news = c.news;
    setAddressesForTesting(a);
    MainWindowFixture f;
    EXPECT_NE(helpTabText(f).find("使用帮助"), std::string::npos) << c.what << ": there before the fetch ends";
    ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }, 20000)) << c.what;
    const std::string shown = helpTabText(f);
    if (!c.builtIn) {
      EXPECT_NE(shown.find("最新动态"), std::string::npos) << c.what << "\n" << shown;
      continue;
    }
    for (const char* fact : kUsageFacts) EXPECT_NE(shown.find(fact), std::string::npos) << c.what << ": " << fact;
    EXPECT_NE(shown.find(iniPath().string()), std::string::npos) << "where the parameter cache is kept";
    EXPECT_NE(shown.find(autostartEntryPath().string()), std::string::npos) << "where the autostart entry is kept";
    EXPECT_NE(shown.find((dataFolder() / kHistoryFileName).string()), std::string::npos) << "where the history is kept";
    EXPECT_EQ(shown.find("关闭后不保留"), std::string::npos) << "results are kept";
  }
  setAddressesForTesting(testing::closedAddresses());
}

TEST(HelpTab, builtInPagePathsAreEscapedAsHtml) {
  const std::string saved = std::getenv("XDG_CONFIG_HOME");  // set for the whole run by the test main
  ::setenv("XDG_CONFIG_HOME", "/tmp/a<b>&c", 1);
  const std::string page = builtInHelpPage();
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  EXPECT_NE(page.find("/tmp/a&lt;b&gt;&amp;c/autostart/quorvane.desktop"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos) << "every placeholder filled";
}

}  // namespace
}  // namespace quorvane
