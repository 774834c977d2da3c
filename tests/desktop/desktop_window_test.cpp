#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/item_list_model.h"
#include "app/session_start.h"
#include "app/skin.h"
#include "app/tab_control.h"
#include "app/tray_icon.h"
#include "core/addresses.h"
#include "core/clock.h"
#include "core/user_folders.h"
#include "desktop/autostart.h"
#include "desktop/tray.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

Addresses testAddresses() {
  Addresses a;
  a.site = a.paramPage1 = a.paramPage2 = a.fallbackPage = a.news = "http://127.0.0.1:9/unused";
  a.home = "http://127.0.0.1:9/home";
  a.help = "http://127.0.0.1:9/help";
  a.chat1 = "http://127.0.0.1:9/chat/1";
  a.chat2 = "http://127.0.0.1:9/chat/2";
  a.chat3 = "http://127.0.0.1:9/chat/3";
  a.product1 = "http://127.0.0.1:9/product/1";
  a.product2 = "http://127.0.0.1:9/product/2";
  return a;
}

// Local noon of a December 2013 day.
std::chrono::system_clock::time_point decemberDay(int day) {
  std::tm t{};
  t.tm_year = 2013 - 1900;
  t.tm_mon = 11;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Runs the window's pending posted work, in order, up to now.
void drainPosted() {
  bool done = false;
  QTimer::singleShot(0, [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
}

class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setAddressesForTesting(testAddresses());
    f = std::make_unique<MainWindowFixture>();
    ASSERT_TRUE(pumpUntil([&] { return f->window->isVisible(); }));
  }
  void TearDown() override {
    f.reset();
    setClockForTesting({});
  }
  LayoutWindow& window() { return *f->window; }
  TrayIcon* tray() { return window().findChild<TrayIcon*>(QStringLiteral("trayIcon")); }
  void unlockPanel() { window().tabs()->setLocked(false); }
  testing::ScaledWaits waits{20};  // a restored window stays on top 50 ms

  std::unique_ptr<MainWindowFixture> f;
};

TEST_F(DesktopWindow, linksAndContactButtonsOpenTheirPages) {
  unlockPanel();
  const Addresses a = testAddresses();
  struct Case {
    Ctl control;
    std::string url;
  } cases[] = {
      {Ctl::超级链接框1, a.help},
      {Ctl::超级链接框3, a.help},
      {Ctl::超级链接框2, a.product1},
      {Ctl::超级按钮_客服3, a.chat3},
  };
  for (const Case& c : cases) {
    f->openedUrls.clear();
    QWidget* w = window().control(c.control);
    if (auto* link = qobject_cast<QLabel*>(w)) {
      emit link->linkActivated(QStringLiteral("#"));
    } else {
      qobject_cast<QToolButton*>(w)->click();
    }
    EXPECT_EQ(f->openedUrls, std::vector<std::string>{c.url}) << ctlName(c.control);
  }
}

TEST_F(DesktopWindow, contactButtonsSwapTheirPagesOnOddAndEvenDays) {
  unlockPanel();
  const Addresses a = testAddresses();
  auto* first = window().as<QToolButton>(Ctl::超级按钮_客服1);
  auto* second = window().as<QToolButton>(Ctl::超级按钮_客服2);
  for (int day = 1; day <= 31; ++day) {
    setClockForTesting([day] { return decemberDay(day); });
    f->openedUrls.clear();
    first->click();
    second->click();
    const bool odd = day % 2 == 1;
    const std::vector<std::string> expected = odd ? std::vector{a.chat1, a.chat2} : std::vector{a.chat2, a.chat1};
    EXPECT_EQ(f->openedUrls, expected) << "day " << day;
  }
}

TEST_F(DesktopWindow, trayMenuHoldsProductLinesHelpAndExitWhichEndsTheWindowAndIcon) {
  QMenu* menu = window().menu(Ctl::托盘菜单);
  QStringList texts;
  std::vector<QAction*> items;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    texts << a->text();
    items.push_back(a);
  }
  ASSERT_EQ(texts, (QStringList{"Tarnwick店铺助手", "Tarnwick推广助手", "开机自动启动", "使用帮助", "退出"}));

  const Addresses a = testAddresses();
  for (int i : {0, 1, 3}) items[i]->trigger();
  EXPECT_EQ(f->openedUrls, (std::vector{a.product1, a.product2, a.help}));

  const QPointer<TrayIcon> icon = tray();
  ASSERT_TRUE(icon);
  window().hide();  // the exit works from the tray while the window is hidden
  items[4]->trigger();
  ASSERT_TRUE(pumpUntil([&] { return f->window.isNull(); }));
  EXPECT_TRUE(icon.isNull()) << "the tray icon goes with the window";
  EXPECT_FALSE(services().trayIconShown());
}

TEST_F(DesktopWindow, rightPressPopsUpTrayMenuLeftOfAndAboveThePointerEvenWhileHidden) {
  window().hide();
  QCursor::setPos(600, 400);
  ASSERT_EQ(QCursor::pos(), QPoint(600, 400));
  emit tray()->rightPressed();
  QMenu* menu = window().menu(Ctl::托盘菜单);
  ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
  const QRect g = menu->geometry();
  EXPECT_EQ(g.x() + g.width(), 595);  // right edge 5 pixels left of the pointer
  EXPECT_EQ(g.y(), 395);              // top 5 pixels above it
  menu->close();
}

TEST_F(DesktopWindow, leftPressRestoresHiddenWindowCentredAndOnTopForAMoment) {
  window().move(10, 10);
  services().setVisible(Ctl::窗口, false);
  services().setTimerPeriod(Ctl::时钟_靠侧边, 0);

  bool onTopWhileWaiting = false;
  QTimer::singleShot(0, [&] { onTopWhileWaiting = window().windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
  emit tray()->leftPressed();
  ASSERT_TRUE(pumpUntil([&] { return window().timer(Ctl::时钟_靠侧边)->isActive(); }));

  EXPECT_TRUE(window().isVisible());
  EXPECT_TRUE(onTopWhileWaiting);
  EXPECT_FALSE(window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window().timer(Ctl::时钟_靠侧边)->interval(), 30);
  const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  EXPECT_LE((window().frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST_F(DesktopWindow, leftPressOnVisibleWindowDoesNothingAndDoubleClickOpensHomePage) {
  window().move(10, 10);
  emit tray()->leftPressed();
  drainPosted();
  EXPECT_EQ(window().pos(), QPoint(10, 10));
  EXPECT_FALSE(window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(f->openedUrls.empty());

  emit tray()->doubleClicked();
  drainPosted();
  EXPECT_EQ(f->openedUrls, std::vector<std::string>{testAddresses().home});
}

TEST_F(DesktopWindow, minimiseHidesIntoTheTrayAndALeftPressBringsTheWindowBackNormal) {
  dialogSeams().trayHost = [] { return true; };  // as with a tray host
  std::vector<std::string> balloons;
  QObject::connect(tray(), &TrayIcon::balloonShown, [&](const QString& title, const QString& text, int kind) {
    balloons.push_back((title + "|" + text + "|").toStdString() + std::to_string(kind));
  });
  services().setWindowState(kStateMinimised);
  ASSERT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
  EXPECT_FALSE(window().timer(Ctl::时钟_靠侧边)->isActive());
  EXPECT_EQ(balloons, std::vector<std::string>{appTexts().TrayTitleText + "|" + appTexts().TrayInfoText + "|1"});

  emit tray()->leftPressed();
  ASSERT_TRUE(pumpUntil([&] { return window().timer(Ctl::时钟_靠侧边)->isActive(); }));
  drainPosted();
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(window().isMinimized());
  EXPECT_EQ(balloons.size(), 1u);
}

TEST_F(DesktopWindow, withoutATrayHostMinimisingKeepsTheWindowReachable) {
  ASSERT_FALSE(services().trayIconShown()) << "the offscreen platform has no tray";
  services().setWindowState(kStateMinimised);
  drainPosted();
  EXPECT_TRUE(window().isMinimized());
  EXPECT_TRUE(window().isVisible()) << "hidden without a tray icon it could never come back";
  EXPECT_TRUE(window().timer(Ctl::时钟_靠侧边)->isActive());
  EXPECT_FALSE(Tray_ShowBalloon("t", "x", kBalloonInformation));
}

TEST_F(DesktopWindow, balloonTextsAreCutOnACharacterToTheirLimits) {
  std::string title = "a", text = "ab";
  for (int i = 0; i < 100; ++i) {
    title += "宝";
    text += "宝";
  }
  std::vector<std::pair<std::string, std::string>> shown;
  dialogSeams().trayHost = [] { return true; };
  QObject::connect(tray(), &TrayIcon::balloonShown, [&](const QString& t, const QString& x, int) {
    shown.emplace_back(t.toStdString(), x.toStdString());
  });
  EXPECT_TRUE(Tray_ShowBalloon(title, text, kBalloonInformation));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, title.substr(0, 61));   // 1 + 20 whole characters of 3 bytes
  EXPECT_EQ(shown[0].second, text.substr(0, 254));  // 2 + 84 whole characters
}

TEST_F(DesktopWindow, dockingFollowsThePointerOnTheRealWindow) {
  const int S = QGuiApplication::primaryScreen()->geometry().width();
  const int W = window().frameGeometry().width(), H = window().frameGeometry().height();
  auto left = [&] { return window().frameGeometry().left(); };
  auto top = [&] { return window().frameGeometry().top(); };

  QCursor::setPos(S - 5, H + 50);
  window().move(0, 60);
  EXPECT_TRUE(pumpUntil([&] { return left() == 2 - W; })) << "docks at the left";
  QCursor::setPos(1, 200);
  EXPECT_TRUE(pumpUntil([&] { return left() == 0; })) << "comes back under the pointer";

  QCursor::setPos(5, H + 50);
  window().move(S - W, 60);
  EXPECT_TRUE(pumpUntil([&] { return left() == S - 2; })) << "docks at the right";
  QCursor::setPos(S - 1, 200);
  EXPECT_TRUE(pumpUntil([&] { return left() == S - W; })) << "comes back flush with the right edge";

  QCursor::setPos(5, H + 50);
  window().move(100, 1);
  EXPECT_TRUE(pumpUntil([&] { return top() == 2 - H; })) << "docks at the top";
  QCursor::setPos(300, 0);
  EXPECT_TRUE(pumpUntil([&] { return top() == 0; })) << "comes back to the top edge";
  EXPECT_EQ(left(), 100);
}

// Some pixel of the widget close to the colour.
bool shows(QWidget* w, QColor colour) {
  const QImage image = w->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          30) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(DesktopWindow, skinIsAttachedAtCreationAndKeepsHintAndCellColours) {
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(shows(window().control(Ctl::标签_提示), QColor(255, 0, 0)));
  EXPECT_TRUE(shows(window().control(Ctl::标签2), QColor(128, 0, 0)));

  unlockPanel();
  listRows().replace({"找得到", "找不到"}, 0);
  SearchOutcome found, notFound;
  found.verdict = Verdict::Indexed;
  found.countText = "36";
  notFound.verdict = Verdict::NotIndexed;
  listRows().applyCheck(0, found, 0);
  listRows().applyCheck(1, notFound, 0);
  QTableView* list = window().listView();
  const QImage image = list->viewport()->grab().toImage();
  auto cellColour = [&](int row, int column) {
    const QRect r = list->visualRect(window().listModel()->index(row, column));
    return image.pixelColor(r.right() - 2, r.center().y());
  };
  EXPECT_EQ(cellColour(0, kColumnState), QColor(0, 255, 0));
  EXPECT_EQ(cellColour(1, kColumnState), QColor(255, 0, 0));
  EXPECT_NE(cellColour(0, kColumnCount), QColor(0, 255, 0)) << "only the state cell is coloured";

  // A selected row still shows its state's colour, under the selection's veil.
  list->selectRow(0);
  QCoreApplication::processEvents();
  const QImage selected = list->viewport()->grab().toImage();
  const QRect state = list->visualRect(window().listModel()->index(0, kColumnState));
  const QColor shown = selected.pixelColor(state.right() - 2, state.center().y());
  EXPECT_GT(shown.green(), 150) << shown.name().toStdString();
  EXPECT_GT(shown.green(), shown.red() + 60) << shown.name().toStdString();
  EXPECT_GT(shown.green(), shown.blue() + 60) << shown.name().toStdString();
}

TEST_F(DesktopWindow, unknownSkinNumberLeavesTheProgramUnskinned) {
  const QString skinned = qApp->styleSheet();
  qApp->setStyleSheet(QString());
  Skin_Attach(99);
  Skin_Attach(0);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(window().isVisible());
  Skin_Attach(28);
  EXPECT_EQ(qApp->styleSheet(), skinned);
}

QAction* startWithSessionItem(LayoutWindow& w) {
  return w.menu(Ctl::托盘菜单)->findChild<QAction*>(QStringLiteral("开机自动启动"));
}

TEST_F(DesktopWindow, startWithSessionItemWritesTheAutostartEntryAndTakesItAway) {
  QAction* item = startWithSessionItem(window());
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isCheckable());
  const std::filesystem::path entry = autostartEntryPath();
  ASSERT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(item->isChecked());

  item->trigger();
  EXPECT_TRUE(item->isChecked());
  std::ifstream file(entry, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(written, autostartEntryText(programPath()));

  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(f->messages.empty());

  // Changed outside the program: the tick follows when the menu opens, and
  // only an entry that starts this program ticks it.
  ASSERT_TRUE(setStartWithSession(true, programPath()));
  emit window().menu(Ctl::托盘菜单)->aboutToShow();
  EXPECT_TRUE(item->isChecked());
  ASSERT_TRUE(setStartWithSession(true, "/usr/bin/another-program"));  // an entry of another program
  emit window().menu(Ctl::托盘菜单)->aboutToShow();
  EXPECT_FALSE(item->isChecked());
  std::filesystem::remove(entry);
}

TEST_F(DesktopWindow, anAutostartEntryThatCannotBeWrittenIsToldAndLeftUnticked) {
  const std::filesystem::path folder = autostartEntryPath().parent_path();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder) << "a file where the folder should be";
  QAction* item = startWithSessionItem(window());
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_NE(f->messages[0].text.find("无法写入开机启动项"), std::string::npos) << f->messages[0].text;
  EXPECT_EQ(f->messages[0].title, "提示");
  EXPECT_EQ(f->messages[0].flags, kMbExclamation);
  std::filesystem::remove(folder);
}

// Started by the session on a desktop without a tray: the window waits hidden,
// then shows, since nothing else could bring it back.
TEST(SessionStart, withoutATrayTheWindowShowsAfterTheWait) {
  setAddressesForTesting(testing::closedAddresses());
  setSessionTrayWaitForTesting(std::chrono::milliseconds(300));
  dialogSeams().messageBox = [](const MessageBoxCall&) { return 1; };
  bool hiddenAtFirst = false, dockingOffWhileHidden = false, shownLater = false, dockingOnAfter = false;
  QTimer::singleShot(100, [&] {
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") main = w;
    }
    if (!main) return;
    hiddenAtFirst = !main->isVisible();
    dockingOffWhileHidden = services().timerPeriod(Ctl::时钟_靠侧边) == 0;
    shownLater = pumpUntil([&] { return main->isVisible(); });
    dockingOnAfter = services().timerPeriod(Ctl::时钟_靠侧边) == 30;
    main->close();
  });
  QTimer::singleShot(20000, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") w->close();
    }
  });
  EXPECT_EQ(runApp(*qApp, StartMode::HiddenInTray), 0);
  dialogSeams() = DialogSeams{};
  setSessionTrayWaitForTesting(std::chrono::seconds(10));
  EXPECT_TRUE(hiddenAtFirst);
  EXPECT_TRUE(dockingOffWhileHidden);
  EXPECT_TRUE(shownLater);
  EXPECT_TRUE(dockingOnAfter);
}

}  // namespace
}  // namespace quorvane
