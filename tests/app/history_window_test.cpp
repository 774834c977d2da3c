// The history in the real main window against the stand-in site: the list
// back after a restart, drop alerts, the history dialog, the export, and a
// data folder that cannot hold the history.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QBarSeries>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/drop_alerts.h"
#include "app/history_and_alerts.h"
#include "app/history_dialog.h"
#include "app/history_link.h"
#include "app/item_list_model.h"
#include "app/tab_control.h"
#include "app/tray_icon.h"
#include "app/trend_dialog.h"
#include "core/addresses.h"
#include "core/clock.h"
#include "desktop/tray.h"
#include "history/history_open.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_commands.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

constexpr std::time_t kFixedTime = 1384000000;  // a Saturday in November 2013

// What the list shows, cell by cell.
struct Screen {
  std::vector<std::array<std::string, kListColumns>> cells;
  std::vector<std::optional<ColourRef>> colours;
  std::vector<std::string> stateTips;
  RowCounts counts;
};

class HistoryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(0), 0);
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    setTime(kFixedTime);
    start(folder.path());
  }
  void TearDown() override {
    stop();
    setAddressesForTesting(testing::closedAddresses());
    setClockForTesting({});
  }

  void start(const fs::path& dataFolder) {
    window = std::make_unique<testing::MainWindowFixture>();
    window->window->tabs()->setLocked(false);
    dialogSeams().chooseSaveFile = [this](const std::string& suggested) {
      suggestedNames.push_back(suggested);
      return nextSaveFile;
    };
    dialogSeams().trayHost = [] { return true; };
    QObject::connect(tray(), &TrayIcon::balloonShown, [this](const QString& title, const QString& text, int) {
      balloons.push_back({title, text});
    });
    link = std::make_unique<HistoryLink>();
    attached = std::make_unique<HistoryAndAlerts>(window->services, *link, dataFolder);
  }
  void stop() {
    attached.reset();
    link.reset();
    window.reset();
  }
  void restart(const fs::path& dataFolder) {
    stop();
    start(dataFolder);
  }

  void setTime(std::time_t t) {
    setClockForTesting([t] { return std::chrono::system_clock::from_time_t(t); });
  }
  void importTitles(const std::vector<std::string>& titles, const char* command = "导入") {
    std::string text;
    for (const auto& t : titles) text += t + "\r\n";
    const fs::path file = folder.file(std::string("titles-") + std::to_string(++files) + ".txt");
    std::ofstream(file, std::ios::binary) << text;
    window->nextFile = file.string();
    window->window->fire(std::string(command) == "新增" ? Ctl::按钮_新增宝贝 : Ctl::按钮_导入宝贝全称,
                         WindowEvent::Clicked);
  }
  // One whole pass: Start when stopped, else the countdown's last tick.
  void runPass() {
    if (monitorFigures().MonitorState != kRunning) {
      window->window->fire(Ctl::按钮_开始自动监测, WindowEvent::Clicked);
    } else {
      for (int i = 0; i < monitorFigures().IntervalMinutes; ++i) Monitor_Tick();
    }
    ASSERT_TRUE(pumpUntil(
        [] { return runningWorkers() == 0 && !monitorPassUnderWay() && listRows().counts().total > 0; }, 15000));
  }
  QAction* menuAction(const char* text) {
    QMenu* menu = window->window->menu(Ctl::右键菜单);
    emit menu->aboutToShow();
    for (QAction* a : menu->actions()) {
      if (a->text() == QString::fromUtf8(text)) return a;
    }
    return nullptr;
  }
  void selectRow(int row) {
    QTableView* view = window->window->listView();
    view->setCurrentIndex(view->model()->index(row, 0));
  }
  TrayIcon* tray() { return window->services.trayIcon(); }
  std::string cell(int row, int column) { return testing::shownCell(*window->window, row, column); }
  std::optional<ColourRef> stateColour(int row) {
    ItemListModel* model = window->window->listModel();
    const QVariant back = model->data(model->index(row, kColumnState), Qt::BackgroundRole);
    if (!back.isValid()) return std::nullopt;
    const QColor c = back.value<QColor>();
    return static_cast<ColourRef>(c.red()) | static_cast<ColourRef>(c.green()) << 8 |
           static_cast<ColourRef>(c.blue()) << 16;
  }
  Screen screen() {
    Screen s;
    ItemListModel* model = window->window->listModel();
    for (int r = 0; r < model->rowCount(); ++r) {
      std::array<std::string, kListColumns> row;
      for (int c = 0; c < kListColumns; ++c) row[static_cast<std::size_t>(c)] = cell(r, c);
      s.cells.push_back(row);
      s.colours.push_back(stateColour(r));
      s.stateTips.push_back(model->data(model->index(r, kColumnState), Qt::ToolTipRole).toString().toStdString());
    }
    s.counts = listRows().counts();
    return s;
  }

  testing::TempFolder folder;
  standin::StandinSite site;
  testing::ScaledWaits waits{33};  // a row's second is 30 ms
  std::unique_ptr<testing::MainWindowFixture> window;
  std::unique_ptr<HistoryLink> link;
  std::unique_ptr<HistoryAndAlerts> attached;
  std::vector<std::pair<QString, QString>> balloons;
  std::vector<std::string> suggestedNames;
  std::optional<std::string> nextSaveFile;
  int files = 0;
};

TEST_F(HistoryWindow, theListComesBackAfterARestartExactlyAsItWasShown) {
  importTitles({"连衣裙 韩版", "未收录的宝贝", "错误页", "唯一款", "会掉的宝贝"});
  runPass();
  setTime(kFixedTime + 3600);
  runPass();  // 会掉 drops out
  window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  importTitles({"新增了还没查"}, "新增");

  const Screen before = screen();
  ASSERT_EQ(before.cells.size(), 6u);
  EXPECT_EQ(before.cells[4][kColumnState], "掉收录");
  EXPECT_EQ(before.cells[2][kColumnState], "查询失败");
  restart(folder.path());
  const Screen after = screen();

  ASSERT_EQ(after.cells.size(), before.cells.size());
  for (std::size_t r = 0; r < after.cells.size(); ++r) {
    SCOPED_TRACE(before.cells[r][kColumnTitle]);
    EXPECT_EQ(after.cells[r], before.cells[r]) << "state, count and time as they were shown";
    EXPECT_EQ(after.colours[r], before.colours[r]);
    EXPECT_EQ(after.stateTips[r], before.stateTips[r]);
  }
  EXPECT_EQ(after.counts.total, 6);
  EXPECT_EQ(after.counts.indexed, before.counts.indexed);
  EXPECT_EQ(after.counts.notIndexed, 2) << "a drop counts as not indexed";
  EXPECT_EQ(after.counts.failed, 1);
  EXPECT_EQ(TitleCount(), 6);
  EXPECT_TRUE(window->messages.empty()) << "a sound file opens without a word";

  // The restored list is monitored as an imported one: a pass checks every row.
  const auto searchesBefore = site.searchTargets().size();
  runPass();
  EXPECT_EQ(site.searchTargets().size() - searchesBefore, 6u);
}

// What the monitoring was set to when the program ended comes back, and
// monitoring that was on resumes from row 1 once the parameters are read.
TEST_F(HistoryWindow, monitoringAndItsSettingsSurviveARestart) {
  importTitles({"甲款", "未收录乙", "丙款"});
  services().setText(Ctl::编辑框_检索间隔, "15");
  window->window->fire(Ctl::编辑框_检索间隔, WindowEvent::EditingFinished);
  window->window->findChild<QAbstractButton*>("单选框_只查未收录")->click();
  runPass();
  const auto searchesBefore = site.searchTargets().size();

  restart(folder.path());
  EXPECT_EQ(services().text(Ctl::编辑框_检索间隔), "15");
  EXPECT_TRUE(services().isChecked(Ctl::单选框_只查未收录));
  ASSERT_TRUE(pumpUntil([] { return monitorFigures().MonitorState == kRunning; }, 15000))
      << "monitoring resumes on its own";
  ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0 && !monitorPassUnderWay(); }, 15000));
  EXPECT_TRUE(!window->window->tabs()->isLocked()) << "after the parameters were read";
  EXPECT_EQ(monitorFigures().IntervalMinutes, 15);
  EXPECT_EQ(site.searchTargets().size() - searchesBefore, 1u) << "只查未收录: the one row not indexed";
  EXPECT_EQ(window->window->pane(1)->text().toStdString(), Monitor_StatusLine({3, 2, 1, 0}, 15));

  window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  restart(folder.path());
  testing::pumpFor(300);
  ASSERT_TRUE(pumpUntil([&] { return !window->window->tabs()->isLocked(); }, 15000));
  testing::pumpFor(100);
  EXPECT_NE(monitorFigures().MonitorState, kRunning) << "stopped stays stopped";
}

// Rows leave the list after a question; the rest keep their places and states,
// and a removed title comes back with its history when it is imported again.
TEST_F(HistoryWindow, removingRowsAsksFirstAndKeepsTheirHistory) {
  importTitles({"甲款", "未收录乙", "丙款", "丁款"});
  runPass();
  window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  QTableView* view = window->window->listView();
  view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

  window->yesNoAnswer = kIdNo;
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_NE(window->messages[0].text.find("选中的 2 个宝贝"), std::string::npos) << window->messages[0].text;
  EXPECT_EQ(listRows().count(), 4) << "no: nothing is removed";

  window->yesNoAnswer = kIdYes;
  menuAction("删除选中的宝贝")->trigger();
  ASSERT_EQ(listRows().count(), 2);
  EXPECT_EQ(cell(0, kColumnTitle), "未收录乙");
  EXPECT_EQ(cell(0, kColumnState), "未收录");
  EXPECT_EQ(cell(1, kColumnNumber), "2");
  EXPECT_EQ(cell(1, kColumnState), "已收录");

  restart(folder.path());
  ASSERT_EQ(listRows().count(), 2) << "the removal was kept";
  EXPECT_EQ(cell(1, kColumnTitle), "丁款");
  importTitles({"甲款"}, "新增");
  EXPECT_EQ(cell(2, kColumnState), "已收录") << "a removed title comes back as it was";
  selectRow(2);
  menuAction("查看收录历史")->trigger();
  auto* dialog = window->window->findChild<QDialog*>(QStringLiteral("historyDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 1) << "with its checks";
  dialog->close();
}

TEST_F(HistoryWindow, dropsAreMarkedAndAnnouncedOncePerPassAndTheBalloonLeadsToTheRow) {
  importTitles({"稳的", "会掉的甲", "会掉的乙"});
  runPass();
  EXPECT_TRUE(balloons.empty()) << "nothing was indexed before";
  setTime(kFixedTime + 3600);
  runPass();

  ASSERT_EQ(balloons.size(), 1u) << "one balloon for the pass";
  EXPECT_EQ(balloons[0].first, "掉收录提醒");
  const QString text = balloons[0].second;
  EXPECT_TRUE(text.startsWith("2 个宝贝掉出了收录：\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("会掉的甲") && text.contains("会掉的乙"));
  // The checks run side by side: the first drop applied is the one named first and selected.
  const int firstDropped = text.indexOf("会掉的甲") < text.indexOf("会掉的乙") ? 1 : 2;
  EXPECT_EQ(cell(0, kColumnState), "已收录");
  for (int r : {1, 2}) {
    EXPECT_EQ(cell(r, kColumnState), "掉收录");
    EXPECT_EQ(stateColour(r), kColourRed);
  }
  EXPECT_EQ(listRows().counts().notIndexed, 2);

  // The window is in the tray; the balloon's click brings it back with the first drop selected.
  services().setVisible(Ctl::窗口, false);
  selectRow(0);
  emit tray()->systemTrayIcon()->messageClicked();
  ASSERT_TRUE(pumpUntil([] { return services().isVisible(Ctl::窗口); }));
  ASSERT_TRUE(pumpUntil([&] { return services().listSelectedRow() == firstDropped; }));

  setTime(kFixedTime + 7200);
  runPass();
  EXPECT_EQ(balloons.size(), 1u) << "still out is no new drop";
  EXPECT_EQ(cell(1, kColumnState), "未收录") << "the mark lasts until the next check";
}

// The 参照宝贝 is chosen in the list menu, kept with the history and checked
// first; a pass in which it is not found, or in which most indexed items are
// missed, tells one warning and no drop, and its misses stay 待确认 until the
// search answers again, which is told too.
TEST_F(HistoryWindow, aMissingReferenceOrAMostlyMissedPassWarnsInsteadOfDropping) {
  importTitles({"款一", "款二", "参照款", "款三", "款四", "款五"});
  selectRow(2);
  QAction* reference = menuAction("设为参照宝贝");
  ASSERT_NE(reference, nullptr);
  EXPECT_FALSE(reference->isChecked());
  reference->trigger();
  EXPECT_EQ(cell(2, kColumnNumber), "★3") << "the row is marked";
  runPass();
  window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  restart(folder.path());
  EXPECT_EQ(cell(2, kColumnNumber), "★3") << "kept with the history";
  selectRow(2);
  EXPECT_TRUE(menuAction("设为参照宝贝")->isChecked());
  const auto searchesBefore = site.searchTargets().size();

  struct Case {
    bool reference;
    const char* warning;
  } cases[] = {
      {true, "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数"},
      {false, "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    if (!c.reference) {
      selectRow(2);
      menuAction("设为参照宝贝")->trigger();  // taken off again
      EXPECT_EQ(cell(2, kColumnNumber), "3");
    }
    balloons.clear();
    site.setSearchTrouble(standin::SearchTrouble::NothingFound);
    runPass();
    if (c.reference) {
      const auto targets = site.searchTargets();
      ASSERT_GT(targets.size(), searchesBefore);
      EXPECT_NE(targets[searchesBefore].find("%E5%8F%82%E7%85%A7"), std::string::npos) << "参照款 is checked first";
    }
    ASSERT_EQ(balloons.size(), 1u) << "one word, and no drop";
    EXPECT_EQ(balloons[0].first, "Quorvane 提醒");
    EXPECT_EQ(balloons[0].second.toStdString(), c.warning);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(cell(r, kColumnState), "待确认") << r;
    EXPECT_EQ(listRows().counts().notIndexed, 0);

    site.setSearchTrouble(standin::SearchTrouble::None);
    balloons.clear();
    runPass();
    ASSERT_EQ(balloons.size(), 1u) << "the end of the hold is told, and nothing else";
    EXPECT_EQ(balloons[0].second.toStdString(), "网站的搜索恢复正常了，查询结果重新作数；暂不作数的宝贝会重新确认");
    EXPECT_EQ(listRows().counts().indexed, 6) << "back as they were";
    window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  }
}

TEST_F(HistoryWindow, alertsTurnedOffInTheMenuStayOffAndTheRowIsStillMarked) {
  // An item that stays found: a drop is confirmed only between searches that found theirs.
  importTitles({"会掉的宝贝", "稳的"});
  runPass();
  QAction* alerts = menuAction("掉收录提醒");
  ASSERT_NE(alerts, nullptr);
  EXPECT_TRUE(alerts->isVisible());
  EXPECT_TRUE(alerts->isChecked()) << "on until turned off";
  alerts->trigger();
  EXPECT_FALSE(link->dropAlertsOn());
  EXPECT_FALSE(dropAlerts()->on());

  restart(folder.path());
  EXPECT_FALSE(menuAction("掉收录提醒")->isChecked()) << "the choice is kept";
  runPass();
  EXPECT_TRUE(balloons.empty());
  EXPECT_EQ(cell(0, kColumnState), "掉收录");
}

TEST_F(HistoryWindow, theHistoryDialogShowsChecksStripTimeToIndexAndDrops) {
  importTitles({"会掉的宝贝", "错误款", "稳的"});
  setTime(kFixedTime + 2 * 3600 + 5 * 60);
  runPass();
  setTime(kFixedTime + 3 * 3600);
  runPass();

  menuAction("查看收录历史")->trigger();
  EXPECT_EQ(services().text(Ctl::标签_提示), "请先在列表中选中一个宝贝");
  selectRow(0);
  menuAction("查看收录历史")->trigger();
  auto* dialog = window->window->findChild<QDialog*>(QStringLiteral("historyDialog"));
  ASSERT_NE(dialog, nullptr);
  auto label = [&](const char* name) { return dialog->findChild<QLabel*>(name)->text().toStdString(); };
  EXPECT_EQ(label("historyTitle"), "宝贝全称：\u2068会掉的宝贝\u2069");
  EXPECT_EQ(label("historyTimeToIndex"), "收录用时：2小时5分") << "from the import to the first 已收录";
  EXPECT_EQ(label("historyDrops"), "掉收录次数：1");
  EXPECT_EQ(label("historyAdded"), "加入列表：" + Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime)));
  auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("historyTable"));
  ASSERT_EQ(table->rowCount(), 3) << "found, missed, and missed again a minute later: the drop";
  const std::vector<std::string> newest = {Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime + 3 * 3600)),
                                           "未收录", "0", "掉收录"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(table->item(0, c)->text().toStdString(), newest[static_cast<std::size_t>(c)]);
  EXPECT_EQ(table->item(1, 1)->text().toStdString(), "未收录");
  EXPECT_EQ(table->item(1, 3)->text().toStdString(), "") << "the first miss alone is no drop";
  EXPECT_EQ(table->item(2, 1)->text().toStdString(), "已收录");
  EXPECT_EQ(table->item(2, 2)->text().toStdString(), "36");
  auto* strip = dialog->findChild<HistoryStrip*>(QStringLiteral("historyStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->strip().drops.size(), 1u) << "the drop is marked on the strip";
  ASSERT_FALSE(strip->strip().segments.empty());
  EXPECT_EQ(strip->strip().segments[0].verdict, CheckVerdict::Indexed) << "indexed from its first check on";
  EXPECT_EQ(label("historyChecks"), "查询次数：3 次（其中查询失败 0 次）");

  selectRow(1);
  menuAction("查看收录历史")->trigger();
  ASSERT_TRUE(
      pumpUntil([&] { return window->window->findChildren<QDialog*>(QStringLiteral("historyDialog")).size() == 1; }));
  dialog = window->window->findChild<QDialog*>(QStringLiteral("historyDialog"));
  auto label2 = [&](const char* name) { return dialog->findChild<QLabel*>(name)->text().toStdString(); };
  EXPECT_EQ(label2("historyTimeToIndex"), "收录用时：尚未收录");
  table = dialog->findChild<QTableWidget*>(QStringLiteral("historyTable"));
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 1)->text().toStdString(), "查询失败");
  EXPECT_NE(table->item(0, 3)->text().toStdString(), "") << "a failure says why";
  dialog->close();
}

// A title shows exactly as typed: no entity, no markup read as markup.
TEST_F(HistoryWindow, theHistoryDialogShowsTheTitleAsTyped) {
  const std::string title = "H&M同款 \"爆款\" <b>粗</b>";
  importTitles({title});
  runPass();
  selectRow(0);
  menuAction("查看收录历史")->trigger();
  auto* dialog = window->window->findChild<QDialog*>(QStringLiteral("historyDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("historyTitle")->text().toStdString(), "宝贝全称：\u2068" + title + "\u2069");
  dialog->close();
}

TEST_F(HistoryWindow, exportWritesTheListAsShownWithItsFigures) {
  importTitles({"=1+1 款", "带,逗号", "未收录款"});
  setTime(kFixedTime + 90 * 60);
  runPass();
  nextSaveFile = folder.file("导出.csv").string();
  menuAction("导出结果...")->trigger();
  ASSERT_TRUE(pumpUntil([] { return services().text(Ctl::标签_提示) == "已导出 3 个宝贝的收录结果"; }));
  ASSERT_EQ(suggestedNames.size(), 1u);
  const QString minute = QDateTime::fromSecsSinceEpoch(kFixedTime + 90 * 60).toString("yyyyMMdd-HHmm");
  EXPECT_EQ(suggestedNames[0], "宝贝收录结果-" + minute.toStdString() + ".csv");

  std::ifstream in(*nextSaveFile, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string checked = Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime + 90 * 60));
  EXPECT_EQ(bytes.str(),
            "\xEF\xBB\xBF序号,宝贝全称,收录状态,宝贝个数,收录时间,上次查询,收录用时,掉收录次数\r\n"
            "1,'=1+1 款,已收录,36," +
                checked + "," + checked +
                ",1小时30分,0\r\n"
                "2,\"带,逗号\",已收录,36," +
                checked + "," + checked +
                ",1小时30分,0\r\n"
                "3,未收录款,未收录,0,," +
                checked + ",,0\r\n");
  EXPECT_EQ(fs::status(*nextSaveFile).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write)
      << "the shop's list is the user's alone";

  nextSaveFile = folder.file("no-such-folder/导出.csv").string();
  menuAction("导出结果...")->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !window->messages.empty(); }));
  EXPECT_NE(window->messages.back().text.find("导出失败"), std::string::npos);
}

// The history settings' submenu entry with that text.
QAction* settingsAction(QMenu* menu, const char* text) {
  for (QMenu* sub : menu->findChildren<QMenu*>()) {
    for (QAction* a : sub->actions()) {
      if (a->text() == QString::fromUtf8(text)) return a;
    }
  }
  return nullptr;
}

TEST_F(HistoryWindow, aBackupComesBackWholeAndBrokenOrLaterFilesAreRefusedLeavingTheHistoryAsItWas) {
  importTitles({"会掉的宝贝", "错误款", "未收录款"});
  setTime(kFixedTime + 3600);
  runPass();
  const Screen backedUp = screen();
  std::optional<std::string> nextBackup = folder.file("备份.db").string();
  std::vector<std::pair<std::string, bool>> asked;
  dialogSeams().chooseBackupFile = [&](const std::string& suggested, bool save) {
    asked.emplace_back(suggested, save);
    return nextBackup;
  };
  QMenu* menu = window->window->menu(Ctl::右键菜单);
  emit menu->aboutToShow();
  settingsAction(menu, "备份历史...")->trigger();
  ASSERT_TRUE(pumpUntil([] { return services().text(Ctl::标签_提示) == "收录记录已备份"; }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].second);
  EXPECT_EQ(asked[0].first.rfind("收录记录备份-", 0), 0u) << asked[0].first;

  // The list moves on after the backup.
  importTitles({"新的一款"});
  setTime(kFixedTime + 2 * 3600);
  runPass();
  const Screen current = screen();

  const fs::path later = folder.file("later.db");
  fs::copy_file(folder.file("备份.db"), later);
  SQLite::Database(later, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
  const fs::path damaged = folder.file("damaged.db");
  std::ofstream(damaged, std::ios::binary) << std::string(8192, 'x');
  struct Refused {
    fs::path file;
    const char* says;
  };
  for (const Refused& r : {Refused{later, "更新版本"}, Refused{damaged, "已损坏"}}) {
    SCOPED_TRACE(r.file.filename().string());
    window->messages.clear();
    nextBackup = r.file.string();
    settingsAction(menu, "恢复历史...")->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !window->messages.empty(); }));
    EXPECT_NE(window->messages.back().text.find(r.says), std::string::npos) << window->messages.back().text;
    EXPECT_EQ(screen().cells, current.cells) << "the list as it was";
  }
  restart(folder.path());
  EXPECT_EQ(screen().cells, current.cells) << "the history as it was";

  QMenu* menuAfter = window->window->menu(Ctl::右键菜单);
  emit menuAfter->aboutToShow();
  dialogSeams().chooseBackupFile = [&](const std::string&, bool) -> std::optional<std::string> {
    return folder.file("备份.db").string();
  };
  window->messages.clear();
  settingsAction(menuAfter, "恢复历史...")->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !window->messages.empty(); }));
  EXPECT_NE(window->messages.back().text.find("已从备份恢复"), std::string::npos) << window->messages.back().text;
  EXPECT_EQ(screen().cells, backedUp.cells) << "the list as it was backed up";
  bool keptAside = false;
  for (const auto& e : fs::directory_iterator(folder.path())) {
    keptAside |= e.path().filename().string().rfind("history.db.before-restore-", 0) == 0;
  }
  EXPECT_TRUE(keptAside) << "the history before the restore is kept beside it";
  restart(folder.path());
  EXPECT_EQ(screen().cells, backedUp.cells) << "and it is what the next start finds";
  dialogSeams().chooseBackupFile = {};
}

TEST_F(HistoryWindow, theTrendShowsTheListsDailyFiguresAndTheRetentionChoiceIsKept) {
  importTitles({"会掉的宝贝", "错误款", "未收录款"});
  setTime(kFixedTime + 3600);
  runPass();
  setTime(kFixedTime + 26 * 3600);
  runPass();
  menuAction("收录趋势")->trigger();
  auto* trend = window->window->findChild<TrendDialog*>(QStringLiteral("trendDialog"));
  ASSERT_NE(trend, nullptr);
  ASSERT_EQ(trend->shown().size(), 30u);
  const TrendDay& today = trend->shown().back();
  // Known as indexed until a drop is confirmed, as the drop rule has it.
  int indexed = 0, notIndexed = 0;
  for (int r = 0; r < listRows().count(); ++r) {
    indexed += listRows().row(r)->item.lastKnown == IndexState::Indexed;
    notIndexed += listRows().row(r)->item.lastKnown == IndexState::NotIndexed;
  }
  EXPECT_EQ(today.indexed, indexed);
  EXPECT_EQ(today.notIndexed, notIndexed);
  EXPECT_EQ(indexed + notIndexed, 2) << "the failed item is neither";
  auto* span = trend->findChild<QComboBox*>(QStringLiteral("trendSpan"));
  span->setCurrentIndex(0);
  EXPECT_EQ(trend->shown().size(), 7u);
  auto* chart = trend->findChild<QChartView*>(QStringLiteral("trendChart"));
  auto* bars = qobject_cast<QBarSeries*>(chart->chart()->series().at(0));
  ASSERT_NE(bars, nullptr);
  emit bars->hovered(true, 6, bars->barSets().at(0));
  EXPECT_EQ(trend->findChild<QLabel*>(QStringLiteral("trendFigures"))->text().toStdString(),
            trendDayText(trend->shown().back()));
  trend->close();

  QMenu* menu = window->window->menu(Ctl::右键菜单);
  emit menu->aboutToShow();
  EXPECT_TRUE(settingsAction(menu, "30 天")->isChecked()) << "the default";
  settingsAction(menu, "365 天")->trigger();
  restart(folder.path());
  menu = window->window->menu(Ctl::右键菜单);
  emit menu->aboutToShow();
  EXPECT_TRUE(settingsAction(menu, "365 天")->isChecked());
  EXPECT_EQ(link->keepChecksDays(), 365);
}

// The history settings show the size budget beside what the history takes
// now; a new budget is set there and kept.
TEST_F(HistoryWindow, theSizeBudgetIsShownBesideWhatTheHistoryTakesAndKept) {
  importTitles({"会掉的宝贝", "错误款"});
  runPass();
  QMenu* menu = window->window->menu(Ctl::右键菜单);
  emit menu->aboutToShow();
  QAction* size = menu->findChild<QAction*>(QStringLiteral("historySizeAction"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->text().toStdString().rfind("大小上限：64 MB（现用 ", 0), 0u) << size->text().toStdString();
  EXPECT_NE(size->text().toStdString().find(" MB）"), std::string::npos);
  size->trigger();
  auto* dialog = window->window->findChild<QDialog*>(QStringLiteral("historySizeDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("historySizeNow"))->text().toStdString().find("MB"),
            std::string::npos);
  auto* budget = dialog->findChild<QSpinBox*>(QStringLiteral("historySizeBudget"));
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->value(), 64);
  budget->setValue(8);
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(link->sizeBudgetMb(), 8);
  restart(folder.path());
  EXPECT_EQ(link->sizeBudgetMb(), 8) << "kept in the history";
  menu = window->window->menu(Ctl::右键菜单);
  emit menu->aboutToShow();
  size = menu->findChild<QAction*>(QStringLiteral("historySizeAction"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->text().toStdString().rfind("大小上限：8 MB（现用 ", 0), 0u) << size->text().toStdString();
}

TEST_F(HistoryWindow, aFolderThatCannotBeWrittenChangesNothingButSaysSoOnce) {
  std::ofstream(folder.file("a-file")) << "x";
  restart(folder.file("a-file") / "quorvane");
  EXPECT_FALSE(link->keepsHistory());
  ASSERT_TRUE(pumpUntil([&] { return window->window->pane(0)->text() == QStringLiteral(" 运行正常"); }, 10000));
  EXPECT_NE(window->window->pane(1)->text().toStdString().find("不保存收录记录"), std::string::npos);

  importTitles({"会掉的宝贝", "未收录款", "稳的"});
  runPass();
  runPass();
  EXPECT_EQ(cell(0, kColumnState), "掉收录") << "drops are still seen within the run";
  EXPECT_EQ(balloons.size(), 1u);
  EXPECT_EQ(cell(1, kColumnState), "未收录");
  EXPECT_TRUE(window->messages.empty());

  restart(folder.file("a-file") / "quorvane");
  EXPECT_EQ(listRows().count(), 0) << "nothing was kept";
}

// A full disk: the status bar says so in a pane of its own (a pass does not
// cover it) and one message tells why; once there is room again the whole list
// as shown is written, and a restart finds it.
TEST_F(HistoryWindow, aHistoryThatCannotBeWrittenSaysSoUntilItCanAndThenKeepsTheList) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  restart(disk.path());
  ASSERT_TRUE(pumpUntil([&] { return window->window->pane(0)->text() == QStringLiteral(" 运行正常"); }, 10000));
  disk.fill();
  std::vector<std::string> titles;
  for (int i = 0; i < 300; ++i) titles.push_back("满盘款" + std::to_string(i));
  importTitles(titles);
  testing::ScaledWaits quick{1000};
  runPass();
  ASSERT_TRUE(pumpUntil([&] { return !window->messages.empty(); }, 5000));
  EXPECT_EQ(window->window->pane(0)->text().toStdString(), " 收录记录未保存");
  EXPECT_NE(window->messages[0].text.find("收录记录保存失败"), std::string::npos) << window->messages[0].text;
  testing::pumpFor(1500);
  EXPECT_EQ(window->messages.size(), 1u) << "told once";
  EXPECT_EQ(window->window->pane(0)->text().toStdString(), " 收录记录未保存") << "until it is mended";

  disk.empty();  // the writer tries again by itself
  ASSERT_TRUE(pumpUntil([&] { return window->window->pane(0)->text() == QStringLiteral(" 运行正常"); }, 5000));
  window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
  const Screen before = screen();
  restart(disk.path());
  const Screen after = screen();
  ASSERT_EQ(after.cells.size(), 300u) << "the list as it was shown";
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_TRUE(window->messages.empty()) << "written whole: nothing to tell at the start";
}

TEST_F(HistoryWindow, aDamagedFileIsMovedAsideWithOneMessage) {
  stop();
  std::ofstream(folder.file(kHistoryFileName), std::ios::binary) << std::string(8192, 'x');
  start(folder.path());
  ASSERT_TRUE(pumpUntil([&] { return !window->messages.empty(); }));
  testing::pumpFor(100);
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_NE(window->messages[0].text.find("收录记录文件已损坏"), std::string::npos);
  EXPECT_NE(window->messages[0].text.find(folder.path().string()), std::string::npos) << "where the old file went";
  EXPECT_TRUE(link->keepsHistory()) << "a new file was started";
}

}  // namespace
}  // namespace quorvane
