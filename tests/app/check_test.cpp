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

// A ready main window on the stand-in site, as the user finds it after loading
// (the checks' logic is tested without a window in tests/query/single_check_test.cpp).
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
  standin::StandinSite site;
  std::unique_ptr<MainWindowFixture> f;
};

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
