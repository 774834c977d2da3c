#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/tab_control.h"
#include "support/qt_test_support.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;

struct Expected {
  const char* name;
  const char* className;
  int x, y, w, h;
  const char* text;
};

// The operation panel and the window as the layout gives them; places are
// relative to the tab control or to the window's client area.
const Expected kMainLayout[] = {
    {"选择夹1", "quorvane::TabControl", 2, 0, 573, 482, ""},
    {"超级列表框1", "QTableView", 4, 22, 565, 272, ""},
    {"标签4", "QLabel", 12, 307, 56, 16, "查询间隔:"},
    {"编辑框_检索间隔", "QLineEdit", 71, 301, 37, 25, "10"},
    {"标签11", "QLabel", 112, 308, 32, 16, "Min"},
    {"标签5", "QLabel", 140, 307, 64, 16, "已查询次数:"},
    {"标签_已查询次数", "QLabel", 209, 307, 28, 16, "0"},
    {"按钮_导入宝贝全称", "QPushButton", 244, 298, 82, 30, "导入宝贝全称"},
    {"按钮_新增宝贝", "QPushButton", 339, 298, 60, 30, "新增宝贝"},
    {"按钮_开始自动监测", "QPushButton", 412, 298, 82, 30, "开始自动监测"},
    {"按钮_停止", "QPushButton", 508, 297, 50, 30, "停止"},
    {"标签_提示", "QLabel", 11, 339, 203, 16, "单个查询:"},
    {"标签2", "QLabel", 220, 338, 55, 16, "在线客服:"},
    {"超级按钮_客服1", "QToolButton", 281, 336, 21, 21, ""},
    {"超级按钮_客服2", "QToolButton", 314, 336, 21, 21, ""},
    {"超级按钮_客服3", "QToolButton", 347, 336, 21, 21, ""},
    {"单选框_查询全部", "QRadioButton", 380, 340, 72, 16, "查询全部"},
    {"单选框_只查未收录", "QRadioButton", 460, 340, 98, 16, "只查未收录"},
    {"标签1", "QLabel", 12, 382, 56, 16, "宝贝全称:"},
    {"编辑框_标题", "QPlainTextEdit", 71, 364, 300, 50, ""},
    {"按钮_查询", "QPushButton", 381, 363, 70, 30, "查询收录"},
    {"按钮_精准查询", "QPushButton", 382, 402, 70, 30, "精准核对"},
    {"标签8", "QLabel", 12, 438, 54, 16, "查询结果:"},
    {"编辑框_显示", "QPlainTextEdit", 71, 421, 300, 50, ""},
    {"按钮_清空宝贝全称", "QPushButton", 382, 440, 70, 30, "清空名称"},
    {"超级链接框1", "QLabel", 460, 427, 101, 16, "-->>查看宝贝全称"},
    {"超级链接框3", "QLabel", 460, 453, 101, 16, "-->>查看使用教程"},
    {"超文本浏览框3", "QTextBrowser", 4, 22, 565, 455, ""},
    {"状态条1", "QStatusBar", 0, 471, 565, 20, ""},
    {"超文本浏览框1", "QTextBrowser", 656, 168, 168, 159, ""},
    {"超文本浏览框2", "QTextBrowser", 2, 644, 288, 111, ""},
    {"超级链接框2", "QLabel", 153, 625, 75, 16, "点击开始下载"},
    {"标签3", "QLabel", 4, 625, 148, 16, nullptr},
};

QString shownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    const QVariant plain = l->property("plainText");
    return plain.isValid() ? plain.toString() : l->text();
  }
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

TEST(MainWindowLayout, everyControlAtItsPlaceWithItsKindAndText) {
  MainWindowFixture f;
  auto* tabs = f.window->findChild<TabControl*>("选择夹1");
  ASSERT_NE(tabs, nullptr);
  for (const Expected& e : kMainLayout) {
    SCOPED_TRACE(e.name);
    auto* w = f.window->findChild<QWidget*>(QString::fromUtf8(e.name));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), e.className);
    const bool onTab = w != tabs && tabs->isAncestorOf(w);
    const QPoint at = onTab ? w->mapTo(tabs, QPoint(0, 0)) : w->pos();
    EXPECT_EQ(at, QPoint(e.x, e.y));
    EXPECT_EQ(w->size(), QSize(e.w, e.h));
    if (e.text) {
      EXPECT_EQ(shownText(w), QString::fromUtf8(e.text));
    }
  }
}

TEST(MainWindowLayout, tabsListColumnsPanesTimersAndMenus) {
  MainWindowFixture f;
  auto* tabs = f.window->findChild<TabControl*>("选择夹1");
  EXPECT_TRUE(tabs->isLocked()) << "the panel is locked until the parameters are read";
  EXPECT_FALSE(services().isEnabled(Ctl::选择夹1));
  EXPECT_FALSE(f.window->control(Ctl::按钮_查询)->isEnabled());
  // The usage page opens meanwhile: its tab is chosen with the mouse, its page is usable.
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_TRUE(f.window->control(Ctl::超文本浏览框3)->isEnabled());
  EXPECT_TRUE(f.window->control(Ctl::超文本浏览框3)->isVisible());
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
  services().setEnabled(Ctl::选择夹1, true);
  EXPECT_TRUE(f.window->control(Ctl::按钮_查询)->isEnabled());
  EXPECT_EQ(tabs->tabBar()->tabText(0), "操作面板");
  EXPECT_EQ(tabs->tabBar()->tabText(1), "使用帮助");
  EXPECT_EQ(f.window->pos(), QPoint(50, 50));

  auto* list = f.window->findChild<QTableView*>("超级列表框1");
  const char* headers[] = {"序号", "宝贝全称", "收录状态", "宝贝个数", "收录时间"};
  const int widths[] = {40, 250, 72, 61, 120};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list->model()->headerData(i, Qt::Horizontal).toString(), QString::fromUtf8(headers[i]));
    EXPECT_EQ(list->columnWidth(i), widths[i]);
  }
  EXPECT_EQ(f.window->pane(0)->width(), 125);
  EXPECT_EQ(f.window->pane(1)->width(), 500);

  EXPECT_FALSE(f.window->timer(Ctl::时钟_监测间隔)->isActive());
  EXPECT_EQ(f.window->timer(Ctl::时钟_靠侧边)->interval(), 30);
  EXPECT_TRUE(f.window->timer(Ctl::时钟_靠侧边)->isActive());
  EXPECT_NE(f.window->menu(Ctl::右键菜单), nullptr);
  EXPECT_NE(f.window->menu(Ctl::托盘菜单), nullptr);
}

TEST(MainWindowLayout, hintLabelsAreBoldTwelvePixelRedAndDarkRed) {
  MainWindowFixture f;
  auto* hint = f.window->findChild<QLabel*>("标签_提示");
  auto* service = f.window->findChild<QLabel*>("标签2");
  EXPECT_EQ(hint->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(service->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  for (QLabel* l : {hint, service}) {
    EXPECT_TRUE(l->font().bold());
    EXPECT_EQ(l->font().pixelSize(), 12);
  }
}

// Every hint the program shows fits its label whole, however long, and the
// label is back in its place for a short one.
TEST(MainWindowLayout, everyHintShowsWhole) {
  MainWindowFixture f;
  auto* hint = f.window->findChild<QLabel*>("标签_提示");
  const QRect place(11, 339, 203, 16);
  for (const char* text : {"注意：自动查询间隔不能＜5分钟、不能＞600分钟！", "提示：当前正在进行监测哦~",
                           "啊哦！你还没有导入宝贝全称呦！！", "请先在列表中选中一个宝贝",
                           "已导出 1000000 个宝贝的收录结果", "单个查询:"}) {
    SCOPED_TRACE(text);
    services().setText(Ctl::标签_提示, text);
    const QFontMetrics metrics(hint->font());
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, hint->width(), 1000), Qt::TextWordWrap | Qt::AlignLeft, hint->text());
    EXPECT_LE(needed.width(), hint->width());
    EXPECT_LE(needed.height(), hint->height()) << "no line is cut off";
    EXPECT_GT(hint->geometry().top(), 328) << "clear of the buttons above";
    EXPECT_LT(hint->geometry().bottom(), 364) << "clear of the title box below";
  }
  EXPECT_EQ(hint->geometry(), place) << "a hint that fits one line stands where it is laid out";
}

TEST(MainWindowLayout, radioButtonsFormOneGroupAndResultBoxIsReadOnly) {
  MainWindowFixture f;
  auto* all = f.window->findChild<QAbstractButton*>("单选框_查询全部");
  auto* onlyMissing = f.window->findChild<QAbstractButton*>("单选框_只查未收录");
  EXPECT_TRUE(all->isChecked());
  onlyMissing->setChecked(true);
  EXPECT_FALSE(all->isChecked());
  EXPECT_TRUE(f.window->findChild<QPlainTextEdit*>("编辑框_显示")->isReadOnly());
  EXPECT_FALSE(f.window->findChild<QPlainTextEdit*>("编辑框_标题")->isReadOnly());
}

}  // namespace
}  // namespace quorvane
