#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/tab_control.h"
#include "core/version.h"
#include "support/qt_test_support.h"
#include "update/ini_cache.h"
#include "update/startup_parameters.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

TEST(Startup, windowShowsLoadingTextsAndLockedPanelAtOnce) {
  MainWindowFixture f;
  EXPECT_EQ(f.window->pane(0)->text(), " 正在加载...");
  EXPECT_EQ(f.window->pane(1)->text(), " 面板已锁定，请等待加载完成哦(大约需要1-10秒)");
  EXPECT_TRUE(f.window->tabs()->isLocked());
  const std::string version(kVersionText);
  EXPECT_EQ(appTexts().VersionText, version);
  EXPECT_EQ(f.window->windowTitle().toStdString(), "Quorvane V" + version + "  客服QQ:80012001 或 80012002");
  EXPECT_EQ(appTexts().TrayTitleText, "Quorvane V" + version);
  EXPECT_EQ(appTexts().TrayInfoText,
            "当前版本：" + version + "  发布时间：2013.11.9\r\n-------------\r\nTarnwick网址：www.tarnwick.com");
  EXPECT_TRUE(services().isChecked(Ctl::单选框_查询全部));
}

// With no parameter page reachable the panel stays locked, and the pages are
// read again in a minute: the status bar says when.
TEST(Startup, parameterTimerFiresOnceThenRetriesEveryMinuteWithoutParameters) {
  std::filesystem::remove(iniPath());  // nothing cached by an earlier start either
  MainWindowFixture f;
  QTimer* t = f.window->timer(Ctl::时钟_网站配置);
  EXPECT_TRUE(t->isActive());
  EXPECT_EQ(t->interval(), 10);
  int ticks = 0;
  QObject::connect(t, &QTimer::timeout, [&] { ++ticks; });
  ASSERT_TRUE(pumpUntil([&] { return ticks > 0 && runningWorkers() == 0; }));
  testing::pumpFor(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(t->isActive());
  EXPECT_EQ(t->interval(), kParameterRetryMs);
  EXPECT_TRUE(f.window->tabs()->isLocked());
  EXPECT_NE(f.window->pane(1)->text().toStdString().find("自动重试"), std::string::npos);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].text, "无法连接到服务器!部分功能可能无法使用");
}

TEST(Startup, closingTheMainWindowEndsTheRunWithZeroAndFreesSharedState) {
  dialogSeams().messageBox = [](const MessageBoxCall&) { return 1; };
  QTimer::singleShot(200, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") w->close();
    }
  });
  const int code = runApp(*qApp);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(appTexts().VersionText, "") << "shared state freed on the way out";
  dialogSeams() = DialogSeams{};
}

TEST(Startup, theFrameworksOwnDialogsSpeakChinese) {
  ASSERT_TRUE(loadFrameworkTexts(*qApp)) << "Qt's Chinese translation is installed by scripts/setup";
  QMessageBox box(QMessageBox::Warning, "提示", "x", QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");

  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
}

}  // namespace
}  // namespace quorvane
