#include <gtest/gtest.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/own_window.h"
#include "app/tab_control.h"
#include "query/inclusion_check.h"
#include "support/capture_server.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

// A ready main window on the stand-in site, as the user finds it after loading.
class ReadyWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(), 0);
    site.setSlowDelay(std::chrono::milliseconds(100));
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    f = std::make_unique<MainWindowFixture>();
    ASSERT_TRUE(pumpUntil([&] { return !f->window->tabs()->isLocked(); }, 15000));
    ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }));
  }
  void TearDown() override {
    f.reset();
    setAddressesForTesting(testing::closedAddresses());
  }
  // Types the title, presses the button and waits for the check to end.
  std::string check(const std::string& title, Ctl button = Ctl::按钮_查询) {
    f->window->as<QPlainTextEdit>(Ctl::编辑框_标题)->setPlainText(QString::fromStdString(title));
    f->window->as<QPushButton>(button)->click();
    EXPECT_TRUE(pumpUntil([] { return runningWorkers() == 0; }, 15000));
    return services().text(Ctl::编辑框_显示);
  }
  standin::StandinSite site;
  std::unique_ptr<MainWindowFixture> f;
};

TEST_F(ReadyWindow, singleCheckWritesTheVerdictOfEachAnswer) {
  const std::string running = "正在查询...\r\n";
  const std::string indexed = "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：";
  const std::string notResult = "查询失败：网站返回的不是搜索结果（可能是验证页面），请放慢查询频率后再试\r\n";
  struct Case {
    const char* title;
    std::string display;
  } cases[] = {
      {"连衣裙 未收录", running + "真遗憾...这个宝贝木有被收录哦\r\n"},
      {"唯一的连衣裙", running + indexed + "1"},
      {"  连衣裙 韩版  ", running + indexed + "36 [建议您进行精准核对哦]"},
      {"慢 连衣裙", running + indexed + "36 [建议您进行精准核对哦]"},
      {"连衣裙 韩版\r\n", running + indexed + "36 [建议您进行精准核对哦]"},  // pasted with its line end
      {"缺尾", running + notResult},
      {"验证", running + notResult},
      {"错误", running + "查询失败：网站返回了错误（代码 500），请稍后再试\r\n"},
  };
  for (const Case& c : cases) {
    services().setText(Ctl::编辑框_显示, "上一次的结果\r\n");
    EXPECT_EQ(check(c.title), c.display) << c.title;
  }
  EXPECT_TRUE(f->messages.empty());
  // The trimmed title's inner space arrives as %2B, every byte escaped.
  const auto targets = site.searchTargets();
  EXPECT_NE(std::find(targets.begin(), targets.end(),
                      "/search?searchKey=%E8%BF%9E%E8%A1%A3%E8%A3%99%2B%E9%9F%A9%E7%89%88&searchType=1&filter=goods"
                      "&frm=searchsuggestion"),
            targets.end());
}

TEST_F(ReadyWindow, singleCheckOfAnUnreachableSiteIsAFailure) {
  Addresses a = addresses();
  a.site = "http://127.0.0.1:1";
  setAddressesForTesting(a);
  EXPECT_EQ(check("连衣裙"), "正在查询...\r\n查询失败：无法连接到网站，请检查网络后重试\r\n");
}

// Enter in the real title box starts the check; no line break reaches the box or the search.
TEST_F(ReadyWindow, enterInTheTitleBoxStartsTheCheck) {
  auto* box = f->window->as<QPlainTextEdit>(Ctl::编辑框_标题);
  box->setFocus();
  box->clear();
  QTest::keyClicks(box, "abc");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(pumpUntil([] { return runningWorkers() == 0; }, 15000));
  EXPECT_EQ(box->toPlainText().toStdString(), "abc");
  EXPECT_EQ(services().text(Ctl::编辑框_显示),
            "正在查询...\r\n恭喜您！这个宝贝已经被收录了\r\n宝贝个数：36 [建议您进行精准核对哦]");
  ASSERT_FALSE(site.searchTargets().empty());
  EXPECT_EQ(site.searchTargets().back(), "/search?searchKey=%61%62%63&searchType=1&filter=goods&frm=searchsuggestion");
}

TEST_F(ReadyWindow, emptyTitleIsRefusedWithAMessageAndNothingIsSent) {
  const std::size_t searchesBefore = site.searchTargets().size();
  services().setText(Ctl::编辑框_显示, "旧结果");
  EXPECT_EQ(check(" \xE3\x80\x80 "), "");
  EXPECT_EQ(check("", Ctl::按钮_精准查询), "");
  ASSERT_EQ(f->messages.size(), 2u);
  for (const MessageBoxCall& m : f->messages) {
    EXPECT_EQ(m.text, "宝贝全称不能为空");
    EXPECT_EQ(m.flags, 48);
    EXPECT_EQ(m.title, "提示");
  }
  EXPECT_TRUE(f->openedUrls.empty());
  EXPECT_EQ(site.searchTargets().size(), searchesBefore);
}

TEST_F(ReadyWindow, preciseCheckOpensTheSearchOfTheTrimmedTitleInTheBrowser) {
  check("  连衣裙 韩版  ", Ctl::按钮_精准查询);
  ASSERT_EQ(f->openedUrls.size(), 1u);
  EXPECT_EQ(f->openedUrls[0], Search_BuildAddress("连衣裙 韩版"));
  EXPECT_TRUE(f->openedUrls[0].starts_with(site.baseUrl() + "/search?searchKey=%E8%BF%9E"));
}

TEST(WebAccessWindow, wrongMethodShowsTheMessageAndSendsNothing) {
  testing::CaptureServer server;
  MainWindowFixture f;
  EXPECT_EQ(网页_访问(server.url("/x"), 2), "");
  ASSERT_FALSE(f.messages.empty());
  EXPECT_EQ(f.messages[0].text, "【网页_访问】命令的第二个【访问方式】参数有误,请返回修改");
  EXPECT_EQ(f.messages[0].flags, 64);
  EXPECT_EQ(f.messages[0].title, "友情提醒");
  EXPECT_EQ(server.connections(), 0);
}

TEST(WebAccessWindow, ownVisibleWindowIsFoundOnlyForThisProcess) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntil([&] { return f.window->isVisible(); }));
  EXPECT_EQ(Window_FindOwnVisible(QCoreApplication::applicationPid()), f.window.data());
  EXPECT_EQ(Window_FindOwnVisible(QCoreApplication::applicationPid() + 1), nullptr);
  f.window->hide();
  EXPECT_EQ(Window_FindOwnVisible(QCoreApplication::applicationPid()), nullptr);
}

}  // namespace
}  // namespace quorvane
