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
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "query/wait.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// The real main window against the stand-in site, with quick row spacing and
// a fixed clock.
class MonitorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(0), 0);
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    site.setSlowDelay(std::chrono::milliseconds(400));
    setRowSpacingForTesting(std::chrono::milliseconds(40));
    setHintDelayForTesting(std::chrono::milliseconds(200));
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
    setRowSpacingForTesting(std::chrono::seconds(1));
    setHintDelayForTesting(std::chrono::seconds(10));
    fs::remove_all(dir);
  }

  // Writes a title file and lets the next file dialog choose it.
  void chooseTitles(const std::vector<std::string>& titles, const char* name = "titles.txt") {
    std::string text;
    for (const auto& t : titles) text += t + "\r\n";
    std::ofstream(dir / name, std::ios::binary) << text;
    window->nextFile = (dir / name).string();
  }
  void click(Ctl c) { window->window->fire(c, Event::Clicked); }
  std::string cell(int row, int column) { return services().listCell(row, column); }
  std::string pane1() { return window->window->pane(1)->text().toStdString(); }
  bool idle() { return runningWorkers() == 0; }
  std::optional<ColourRef> stateColour(int row) {
    const auto c = cellColourTable().find(row, 2);
    return c ? std::optional<ColourRef>(c->BackColour) : std::nullopt;
  }

  static constexpr std::time_t kFixedTime = 1384000000;  // a Saturday in November 2013
  standin::StandinSite site;
  std::unique_ptr<testing::MainWindowFixture> window;
  fs::path dir;
};

TEST_F(MonitorWindow, importAddAndImportAgainShowExactlyTheTitles) {
  chooseTitles({"A", "B", "C"});
  click(Ctl::按钮_导入宝贝全称);
  chooseTitles({"D", "E"}, "more.txt");
  click(Ctl::按钮_新增宝贝);
  ASSERT_EQ(services().listRowCount(), 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(r, 0), std::to_string(r + 1));
  EXPECT_EQ(cell(4, 1), "E");
  EXPECT_EQ(TitleCount(), 5);

  Cell_SetColour(1, 2, kColourBlack, kColourRed);
  services().listSetCell(1, 2, "未收录");
  chooseTitles({"新1", "新2"}, "new.txt");
  click(Ctl::按钮_导入宝贝全称);
  ASSERT_EQ(services().listRowCount(), 2);
  EXPECT_EQ(cell(1, 1), "新2");
  EXPECT_EQ(cell(1, 2), "") << "no state left from the earlier list";
  EXPECT_FALSE(stateColour(1).has_value()) << "no colour left from the earlier list";

  window->nextFile = (dir / "missing.txt").string();
  click(Ctl::按钮_导入宝贝全称);
  EXPECT_EQ(services().listRowCount(), 2) << "an unreadable file changes nothing";
  EXPECT_EQ(TitleCount(), 2);
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_EQ(window->messages[0].title, "提示");

  window->nextFile.reset();  // a cancelled dialog changes nothing either
  click(Ctl::按钮_导入宝贝全称);
  EXPECT_EQ(TitleCount(), 2);
}

// A line of a million characters is no title: it is left out with a word, and
// the list (which lays out each shown cell on every repaint) never holds it.
TEST_F(MonitorWindow, anOverlongLineIsLeftOutAndTheUserIsTold) {
  chooseTitles({"甲款", std::string(1'000'000, 'x'), "乙款"});
  click(Ctl::按钮_导入宝贝全称);
  ASSERT_EQ(services().listRowCount(), 2);
  EXPECT_EQ(cell(1, 1), "乙款");
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_EQ(window->messages[0].text, "已导入 2 个宝贝全称。\r\n另有 1 行超过 300 个字，不像宝贝全称，没有导入。");
}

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

TEST_F(MonitorWindow, aPassWritesStatesCountsColoursAndTimes) {
  chooseTitles({"连衣裙 韩版", "未收录的宝贝", "唯一款", "错误页", "验证码", "慢慢来"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));

  struct Row {
    const char* state;
    const char* count;
    bool timed;
    std::optional<ColourRef> colour;
  } expected[] = {
      {"已收录", "36", true, kColourGreen},   {"未收录", "0", false, kColourRed},
      {"已收录", "1", true, kColourGreen},    {"查询失败", "", false, kColourYellow},
      {"查询失败", "", false, kColourYellow}, {"已收录", "36", true, kColourGreen},
  };
  const std::string when = Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime));
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cell(r, 2), expected[r].state);
    EXPECT_EQ(cell(r, 3), expected[r].count);
    EXPECT_EQ(cell(r, 4), expected[r].timed ? when : "");
    EXPECT_EQ(stateColour(r), expected[r].colour);
    EXPECT_FALSE(cellColourTable().find(r, 1).has_value()) << "only the state cell is coloured";
  }
  EXPECT_EQ(rowStates().counts().notIndexed, 1);
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "1");
  EXPECT_TRUE(services().timerPeriod(Ctl::时钟_监测间隔) == 60000);

  // The countdown, driven tick by tick; the tick that shows 0 starts the next pass.
  for (int left = 9; left >= 1; --left) {
    Monitor_Tick();
    EXPECT_EQ(pane1(), Monitor_StatusLine({6, 3, 1, 2}, left));
  }
  EXPECT_EQ(pane1(), " 共6个宝贝->已收录: 3 个->未收录: 1 个->失败: 2 个  正在监测->距下次查询还有: 1 Min");
  EXPECT_EQ(window->window->pane(1)->toolTip().toStdString(), pane1());
  // The line shows whole, minutes included: it fits its pane, and the pane the status bar.
  QLabel* line = window->window->pane(1);
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
  EXPECT_LE(line->geometry().right(), window->window->statusBar()->width());
  Monitor_Tick();
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "2");
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  EXPECT_EQ(monitorFigures().PassCount.load(), 2);
}

// The real pacing and hint delay, seen through the waits they ask for (each
// cut short here): one second between two rows, ten seconds for a hint.
TEST_F(MonitorWindow, aPassAsksOneSecondARowAndAHintTenSeconds) {
  setRowSpacingForTesting(std::chrono::seconds(1));
  setHintDelayForTesting(std::chrono::seconds(10));
  std::mutex mutex;
  std::vector<std::int64_t> asked;
  setWaitHookForTesting([&](std::int64_t microseconds) -> std::int64_t {
    std::lock_guard lock(mutex);
    asked.push_back(microseconds);
    return std::min<std::int64_t>(microseconds, 20'000);
  });
  chooseTitles({"甲", "乙", "丙"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  click(Ctl::按钮_开始自动监测);  // already running: a hint
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  setWaitHookForTesting({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1'000'000), 3) << "one second after each row started";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 10'000'000), 1) << "the hint stays ten seconds";
}

// A failed row says why in its tooltip; a later success takes the reason away.
TEST_F(MonitorWindow, aFailedRowSaysWhyInItsTooltip) {
  chooseTitles({"错误款", "验证款"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  auto tip = [&](int row) {
    return window->window->listModel()
        ->data(window->window->listModel()->index(row, 2), Qt::ToolTipRole)
        .toString()
        .toStdString();
  };
  EXPECT_EQ(tip(0), "网站返回了错误（代码 500），请稍后再试");
  EXPECT_EQ(tip(1), "网站返回的不是搜索结果（可能是验证页面），请放慢查询频率后再试");
}

TEST_F(MonitorWindow, stopStartWhileRunningAndEmptyList) {
  click(Ctl::按钮_开始自动监测);
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_EQ(window->messages[0].text, "请导入宝贝全称");
  EXPECT_EQ(monitorFigures().MonitorState.load(), kNeverStarted);

  setRowSpacingForTesting(std::chrono::milliseconds(300));
  chooseTitles({"a", "b", "c", "d", "e"});
  click(Ctl::按钮_导入宝贝全称);
  // Stop and a second Start are clicked while the pass waits between rows.
  QTimer::singleShot(100, [&] {
    click(Ctl::按钮_开始自动监测);
    EXPECT_EQ(services().text(Ctl::标签_提示), "提示：当前正在进行监测哦~");
    click(Ctl::按钮_停止);
  });
  click(Ctl::按钮_开始自动监测);
  EXPECT_EQ(pane1(), " 已停止监测！");
  EXPECT_EQ(services().timerPeriod(Ctl::时钟_监测间隔), 0);
  EXPECT_EQ(cell(0, 2) == "正在查询" || cell(0, 2) == "已收录", true);
  EXPECT_EQ(cell(2, 2), "") << "rows the pass did not reach keep their state";
  EXPECT_EQ(monitorFigures().PassCount.load(), 1);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));
  EXPECT_EQ(cell(0, 2), "已收录") << "a started check still reports";
}

TEST_F(MonitorWindow, onlyNotIndexedSkipsIndexedRows) {
  chooseTitles({"找得到", "未收录款", "错误款"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  click(Ctl::按钮_停止);
  setClockForTesting([] { return std::chrono::system_clock::from_time_t(kFixedTime + 3600); });
  const auto before = site.searchTargets().size();
  window->window->findChild<QAbstractButton*>("单选框_只查未收录")->setChecked(true);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  EXPECT_EQ(site.searchTargets().size() - before, 2u) << "the indexed row was not searched again";
  EXPECT_EQ(cell(0, 4), Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime)));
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
    EXPECT_EQ(monitorFigures().IntervalMinutes.load(), c.interval);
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
  EXPECT_EQ(monitorFigures().IntervalMinutes.load(), 10);
  ASSERT_TRUE(pumpUntil([&] { return idle() && services().text(Ctl::标签_提示) == "单个查询:"; }, 10000));
}

TEST_F(MonitorWindow, loweringTheIntervalBelowTheCountedMinutesStartsTheNextPass) {
  chooseTitles({"款式"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  for (int i = 0; i < 6; ++i) Monitor_Tick();  // 6 of 10 minutes counted
  auto* box = window->window->as<QLineEdit>(Ctl::编辑框_检索间隔);
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, "5");
  QTest::keyClick(box, Qt::Key_Enter);
  Monitor_Tick();  // shows -2 minutes to go, then runs the pass
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "2");
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  EXPECT_EQ(monitorFigures().ElapsedMinutes.load(), 0);
  EXPECT_EQ(pane1(), Monitor_StatusLine({1, 1, 0, 0}, 5));
}

// An import while a pass walks the rows ends that pass: a new one runs over the
// new list from row 1, and no answer for the old list lands on the new rows.
TEST_F(MonitorWindow, anImportDuringAPassStartsOverOnTheNewList) {
  site.setSlowDelay(std::chrono::milliseconds(600));
  chooseTitles({"慢一", "慢二", "慢三", "慢四"});
  click(Ctl::按钮_导入宝贝全称);
  QTimer::singleShot(60, [&] {
    chooseTitles({"新甲", "未收录乙", "新丙"}, "new.txt");
    click(Ctl::按钮_导入宝贝全称);
  });
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  ASSERT_EQ(services().listRowCount(), 3);
  EXPECT_EQ(cell(0, 2), "已收录");
  EXPECT_EQ(cell(1, 2), "未收录");
  EXPECT_EQ(cell(2, 2), "已收录");
  for (const std::string& t : site.searchTargets())
    EXPECT_EQ(t.find("%E6%85%A2%E4%B8%89"), std::string::npos) << "慢三";
  EXPECT_EQ(monitorFigures().PassCount.load(), 2);
  EXPECT_EQ(pane1(), Monitor_StatusLine({3, 2, 1, 0}, 10)) << "the counts are the rows on screen";
}

// Between two passes an import starts a pass over the new list at once.
TEST_F(MonitorWindow, anImportBetweenPassesChecksTheNewListNow) {
  chooseTitles({"款式"});
  click(Ctl::按钮_导入宝贝全称);
  click(Ctl::按钮_开始自动监测);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  Monitor_Tick();
  chooseTitles({"未收录一", "二"}, "new.txt");
  click(Ctl::按钮_导入宝贝全称);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }, 10000));
  EXPECT_EQ(cell(0, 2), "未收录");
  EXPECT_EQ(cell(1, 2), "已收录");
  EXPECT_EQ(monitorFigures().ElapsedMinutes.load(), 0);
  EXPECT_EQ(pane1(), Monitor_StatusLine({2, 1, 1, 0}, 10));
}

}  // namespace
}  // namespace quorvane
