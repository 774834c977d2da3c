#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/item_list_model.h"
#include "app/tab_control.h"
#include "core/addresses.h"
#include "core/clock.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/monitor_commands.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// The real main window against the stand-in site, with quick waits and a fixed
// clock: what needs the window itself (the monitoring's logic is tested in
// monitor_cycle_test.cpp without one).
class MonitorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(0), 0);
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    site.setSlowDelay(std::chrono::milliseconds(400));
    setClockForTesting([] { return std::chrono::system_clock::from_time_t(kFixedTime); });
    window = std::make_unique<testing::MainWindowFixture>();
    window->window->tabs()->setLocked(false);
    dir = fs::temp_directory_path() / ("quorvane-monitor-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    window.reset();
    setAddressesForTesting(testing::closedAddresses());
    setClockForTesting({});
    fs::remove_all(dir);
  }

  // Writes a title file and lets the next file dialog choose it.
  void chooseTitles(const std::vector<std::string>& titles, const char* name = "titles.txt") {
    std::string text;
    for (const auto& t : titles) text += t + "\r\n";
    std::ofstream(dir / name, std::ios::binary) << text;
    window->nextFile = (dir / name).string();
  }
  void click(Ctl c) { window->window->fire(c, WindowEvent::Clicked); }
  std::string cell(int row, int column) { return testing::shownCell(*window->window, row, column); }
  std::string pane1() { return window->window->pane(1)->text().toStdString(); }
  bool idle() { return runningWorkers() == 0; }
  static ColourRef fromQColor(const QColor& c) {
    return static_cast<ColourRef>(c.red()) | static_cast<ColourRef>(c.green()) << 8 |
           static_cast<ColourRef>(c.blue()) << 16;
  }

  static constexpr std::time_t kFixedTime = 1384000000;  // a Saturday in November 2013
  standin::StandinSite site;
  testing::ScaledWaits waits{25};
  std::unique_ptr<testing::MainWindowFixture> window;
  fs::path dir;
};

// Clicks on the real list: a row copies its title into the title box, and a
// click on empty space runs the same routine (nothing selected: the box empties).
TEST_F(MonitorWindow, aClickAnywhereInTheListRunsTheRowClick) {
  chooseTitles({"甲款", "乙款"});
  click(Ctl::按钮_导入宝贝全称);
  QTableView* view = window->window->listView();
  view->resize(view->size());
  const QRect second = view->visualRect(view->model()->index(1, 1));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
  ASSERT_TRUE(pumpUntil([&] { return services().text(Ctl::编辑框_标题) == "乙款"; }));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, view->viewport()->height() - 5));
  EXPECT_TRUE(pumpUntil([&] { return services().text(Ctl::编辑框_标题).empty(); }));
  EXPECT_EQ(services().listSelectedRow(), -1);
}

// What a pass wrote, as the real list and status bar show it: the state
// cell's colour and tooltip, and a status line that shows whole.
TEST_F(MonitorWindow, aPassShowsInTheListAndTheStatusBar) {
  chooseTitles({"连衣裙 韩版", "未收录的宝贝", "错误页", "验证码"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle() && !monitorPassUnderWay(); }, 10000));

  ItemListModel* model = window->window->listModel();
  auto shown = [&](int row, int column, int role) { return model->data(model->index(row, column), role); };
  struct Row {
    const char* state;
    std::optional<ColourRef> colour;
    const char* tip;
  } expected[] = {
      {"已收录", kColourGreen, "已收录"},
      {"未收录", kColourRed, "未收录"},
      {"查询失败", kColourYellow, "网站错误：网站返回了错误（代码 500），请稍后再试"},
      {"查询失败", kColourYellow, "被拦截：网站要求验证或登录，查询太频繁时会这样，程序会自动放慢"},
  };
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cell(r, kColumnState), expected[r].state);
    const QVariant back = shown(r, kColumnState, Qt::BackgroundRole);
    EXPECT_EQ(back.isValid() ? std::optional<ColourRef>(fromQColor(back.value<QColor>())) : std::nullopt,
              expected[r].colour);
    EXPECT_FALSE(shown(r, kColumnTitle, Qt::BackgroundRole).isValid()) << "only the state cell is coloured";
    EXPECT_EQ(shown(r, kColumnState, Qt::ToolTipRole).toString().toStdString(), expected[r].tip);
  }
  for (int i = 0; i < 9; ++i) Monitor_Tick();
  EXPECT_EQ(pane1(), " 共4个宝贝->已收录: 1 个->未收录: 1 个->失败: 2 个  正在监测->距下次查询还有: 1 Min");
  EXPECT_EQ(window->window->pane(1)->toolTip().toStdString(), pane1());
  // The line shows whole, minutes included: it fits its pane, and the pane the status bar.
  testing::pumpFor(50);  // the status bar lays its panes out when the loop runs
  QLabel* line = window->window->pane(1);
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
  EXPECT_LE(line->geometry().right(), window->window->statusBar()->width());
  click(Ctl::按钮_停止);
}

// Typed into the real box key by key: the box is checked when the edit is
// finished, never between two keystrokes.
TEST_F(MonitorWindow, intervalBoxIsCheckedWhenTheEditIsFinished) {
  auto* box = window->window->as<QLineEdit>(Ctl::编辑框_检索间隔);
  auto* title = window->window->control(Ctl::编辑框_标题);
  window->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->window.data()));
  struct Case {
    const char* typed;
    const char* finish;  // "enter", "focus" (the focus moves on) or "start"
    const char* shown;
    int interval;
    bool hint;
  } cases[] = {
      {"15", "enter", "15", 15, false},    {"105", "focus", "105", 105, false}, {"4", "enter", "10", 10, true},
      {"601", "focus", "10", 10, true},    {"", "enter", "10", 10, true},       {"5", "enter", "5", 5, false},
      {"600", "focus", "600", 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + c.finish);
    services().setText(Ctl::标签_提示, "单个查询:");
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QString::fromUtf8(c.typed));
    EXPECT_EQ(box->text().toStdString(), c.typed) << "no keystroke is refused while typing";
    if (std::string(c.finish) == "enter") {
      QTest::keyClick(box, Qt::Key_Return);
    } else {
      title->setFocus();
    }
    EXPECT_EQ(box->text().toStdString(), c.shown);
    EXPECT_EQ(monitorFigures().IntervalMinutes, c.interval);
    EXPECT_EQ(services().text(Ctl::标签_提示) != "单个查询:", c.hint);
  }

  // "开始自动监测" checks what was typed even if the edit was never finished.
  chooseTitles({"款式"});
  click(Ctl::按钮_导入宝贝全称);
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, "3");
  QTest::mouseClick(window->window->as<QPushButton>(Ctl::按钮_开始自动监测), Qt::LeftButton);
  EXPECT_EQ(box->text().toStdString(), "10");
  EXPECT_EQ(monitorFigures().IntervalMinutes, 10);
  ASSERT_TRUE(pumpUntil([&] { return idle() && services().text(Ctl::标签_提示) == "单个查询:"; }, 10000));
}

}  // namespace
}  // namespace quorvane
