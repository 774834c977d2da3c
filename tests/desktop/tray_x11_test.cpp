// The tray on a real X server (Xvfb) with trayer as the tray host, both
// started and stopped here. Skipped only when Xvfb is not installed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "app/data_folder.h"
#include "app/session_start.h"
#include "app/tray_icon.h"
#include "core/addresses.h"
#include "core/version.h"
#include "desktop/tray.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"
#include "support/x_session.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpFor;
using testing::pumpUntil;

bool g_onX = false;
testing::TrayHost g_trayHost;

// Polls an X-side condition without flooding the server with helper processes.
bool pumpUntilX(const std::function<bool()>& done, int timeoutMs = 8000) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (done()) return true;
    pumpFor(50);
  }
  return done();
}

QString hex(WId id) { return QStringLiteral("0x%1").arg(id, 0, 16); }

// Output of an X tool; empty when it fails.
QString xtool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

bool windowExists(WId id) { return !xtool("xwininfo", {"-id", hex(id)}).isEmpty(); }
bool viewable(WId id) { return xtool("xwininfo", {"-id", hex(id)}).contains("Map State: IsViewable"); }

// True when the window sits inside trayer's panel.
bool insideTrayHost(WId id) {
  const QStringList lines = xtool("xwininfo", {"-root", "-tree"}).split('\n');
  int panelIndent = -1;
  for (const QString& line : lines) {
    const int indent = static_cast<int>(line.size() - line.trimmed().size());
    if (panelIndent >= 0 && indent <= panelIndent) panelIndent = -1;
    if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent >= 0 && line.trimmed().startsWith(hex(id) + ' ')) return true;
  }
  return false;
}

// The X window Qt docks into the tray for the icon, or 0.
WId trayIconWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->testAttribute(Qt::WA_WState_Created)) {
      return w->winId();
    }
  }
  return 0;
}

// The X window of a top-level widget as it is now (it changes when the window flags change).
WId nativeId(QWidget* w) { return w->windowHandle() ? w->windowHandle()->winId() : 0; }

bool iconInTray() {
  const WId id = trayIconWindow();
  return id != 0 && insideTrayHost(id) && viewable(id);
}

// A real pointer event on the window, through the X server.
void click(WId id, int button, int times = 1) {
  xtool("xdotool", {"mousemove", "--window", hex(id), "5", "5", "click", "--repeat", QString::number(times), "--delay",
                    "80", QString::number(button)});
}

QWidget* visibleBalloon() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0 && w->isVisible()) return w;
  }
  return nullptr;
}

Addresses loopbackAddresses() {
  Addresses a;
  a.site = a.paramPage1 = a.paramPage2 = a.fallbackPage = a.news = a.help = "http://127.0.0.1:9/unused";
  a.chat1 = a.chat2 = a.chat3 = a.product1 = a.product2 = a.help;
  a.home = "http://127.0.0.1:9/home";
  return a;
}

// Counts the tray host announcements Qt has acted on (the xcb platform's
// systemTrayWindowChanged signal, reached through its meta-object).
class TrayAnnouncements {
 public:
  TrayAnnouncements() {
    // Its class is declared only in a private header; it derives from QObject alone.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    const int signal = native ? native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") : -1;
    if (signal < 0) return;
    // A zero-interval timer relays the signal: its start() slot takes no arguments.
    m_relay.setSingleShot(true);
    m_relay.setInterval(0);
    QObject::connect(&m_relay, &QTimer::timeout, [this] { ++m_count; });
    const QMetaObject* timer = m_relay.metaObject();
    m_observable = static_cast<bool>(QObject::connect(native, native->metaObject()->method(signal), &m_relay,
                                                      timer->method(timer->indexOfSlot("start()"))));
  }
  bool observable() const { return m_observable; }
  int count() const { return m_count; }

 private:
  QTimer m_relay;
  bool m_observable = false;
  int m_count = 0;
};

class TrayOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_onX) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(testing::findProgram("trayer").empty()) << "trayer is needed as the tray host";
    ASSERT_FALSE(testing::findProgram("xdotool").empty());
    ASSERT_FALSE(testing::findProgram("xwininfo").empty());
    if (!g_trayHost.running()) {
      // Qt listens for the host's announcement from its first look for a tray
      // on; an announcement that comes after the icon is docked makes Qt take
      // the icon out and dock it again, losing a click or a balloon mid-test.
      // So the host is started only once Qt listens, and the test waits for it.
      ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
      TrayAnnouncements announcements;
      ASSERT_TRUE(announcements.observable());
      ASSERT_TRUE(g_trayHost.start());
      ASSERT_TRUE(pumpUntilX([&] { return announcements.count() > 0; }));
    }
    ASSERT_TRUE(pumpUntilX([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    // Qt asks to hear of the tray host's end with a request it does not flush;
    // a round trip to the server sends it, so stopping the host below is seen.
    QCursor::pos();
    setAddressesForTesting(loopbackAddresses());
  }
  testing::ScaledWaits waits{10};  // a restored window stays on top 100 ms
};

TEST_F(TrayOnX, iconAppearsInTheTrayWithTheWindowsIconAndTip) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntilX(iconInTray));
  EXPECT_TRUE(services().trayIconShown());
  auto* tray = f.window->findChild<TrayIcon*>(QStringLiteral("trayIcon"));
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->systemTrayIcon()->icon().cacheKey(), f.window->windowIcon().cacheKey());
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Tarnwick旗下软件\n名称：Quorvane\nTarnwick网址：www.tarnwick.com");
}

TEST_F(TrayOnX, minimisingHidesTheWindowAndShowsTheBalloon) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntilX(iconInTray));
  ASSERT_TRUE(pumpUntilX([&] { return viewable(nativeId(f.window)); }));

  services().setWindowState(kStateMinimised);
  ASSERT_TRUE(pumpUntil([&] { return !f.window->isVisible(); }));
  EXPECT_TRUE(pumpUntilX([&] { return !viewable(nativeId(f.window)); })) << "off the screen and the taskbar";
  EXPECT_EQ(services().timerPeriod(Ctl::时钟_靠侧边), 0) << "no docking while hidden";
  ASSERT_TRUE(pumpUntil([] { return visibleBalloon() != nullptr; }));
  QStringList balloonTexts;
  for (QLabel* l : visibleBalloon()->findChildren<QLabel*>()) balloonTexts << l->text();
  const QString version = QString::fromUtf8(kVersionText.data(), static_cast<qsizetype>(kVersionText.size()));
  EXPECT_TRUE(balloonTexts.contains("Quorvane V" + version)) << balloonTexts.join('|').toStdString();
  EXPECT_TRUE(balloonTexts.contains("当前版本：" + version +
                                    "  发布时间：2013.11.9\n-------------\nTarnwick网址：www.tarnwick.com"))
      << balloonTexts.join('|').toStdString();
}

TEST_F(TrayOnX, leftPressOnHiddenWindowRestoresIt) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntilX(iconInTray));
  f.window->move(10, 10);
  services().setVisible(Ctl::窗口, false);
  services().setTimerPeriod(Ctl::时钟_靠侧边, 0);
  ASSERT_TRUE(pumpUntilX([&] { return !viewable(nativeId(f.window)); }));

  click(trayIconWindow(), 1);
  ASSERT_TRUE(pumpUntil([&] { return services().timerPeriod(Ctl::时钟_靠侧边) == 30; }));
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_FALSE(f.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(pumpUntilX([&] { return viewable(nativeId(f.window)); }));
  const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  EXPECT_LE((f.window->frameGeometry().center() - screenCentre).manhattanLength(), 2);
  EXPECT_TRUE(f.openedUrls.empty());
}

TEST_F(TrayOnX, doubleClickOnHiddenWindowRestoresItAndOpensTheHomePage) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntilX(iconInTray));
  services().setVisible(Ctl::窗口, false);
  services().setTimerPeriod(Ctl::时钟_靠侧边, 0);

  click(trayIconWindow(), 1, 2);
  ASSERT_TRUE(pumpUntil([&] { return services().timerPeriod(Ctl::时钟_靠侧边) == 30 && !f.openedUrls.empty(); }));
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_EQ(f.openedUrls, std::vector<std::string>{"http://127.0.0.1:9/home"});
}

TEST_F(TrayOnX, trayHostRestartBringsTheIconBack) {
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntilX(iconInTray));

  g_trayHost.stop();
  ASSERT_TRUE(pumpUntilX([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  EXPECT_FALSE(services().trayIconShown());

  ASSERT_TRUE(g_trayHost.start());
  EXPECT_TRUE(pumpUntilX(iconInTray));
  EXPECT_TRUE(services().trayIconShown());
}

TEST_F(TrayOnX, withoutATrayHostTheProgramRunsAndMinimisingKeepsTheWindow) {
  g_trayHost.stop();
  ASSERT_TRUE(pumpUntilX([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  MainWindowFixture f;
  EXPECT_FALSE(services().trayIconShown());
  EXPECT_FALSE(Tray_ShowBalloon("Quorvane", "text", kBalloonInformation));

  services().setWindowState(kStateMinimised);
  bool settled = false;
  QTimer::singleShot(0, [&] { settled = true; });
  ASSERT_TRUE(pumpUntil([&] { return settled; }));
  EXPECT_TRUE(f.window->isVisible()) << "with no tray icon a hidden window could never come back";

  // A tray host that appears later gets the icon.
  ASSERT_TRUE(g_trayHost.start());
  EXPECT_TRUE(pumpUntilX(iconInTray));
}

TEST_F(TrayOnX, rightPressMenuExitRemovesTheIconAndEndsTheRunWithZero) {
  dialogSeams().messageBox = [](const MessageBoxCall&) { return 1; };
  std::vector<int> exitRequests;
  dialogSeams().exitProcess = [&](int code) { exitRequests.push_back(code); };

  WId icon = 0;
  QRect menuGeometry;
  QPoint pointer;
  bool exitClicked = false;
  QTimer::singleShot(0, [&] {
    if (!pumpUntilX(iconInTray)) return;
    icon = trayIconWindow();
    QMenu* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<QMenu*>(w); m && m->objectName() == "托盘菜单") menu = m;
    }
    if (!menu) return;
    click(icon, 3);
    if (!pumpUntil([&] { return menu->isVisible(); })) return;
    pointer = QCursor::pos();
    menuGeometry = menu->geometry();
    QAction* exit = menu->actions().last();
    if (exit->text() != "退出") return;
    const QPoint target = menu->mapToGlobal(menu->actionGeometry(exit).center());
    xtool("xdotool", {"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"});
    exitClicked = true;
  });
  // Ends the run should the steps above go wrong, so the test fails instead of hanging.
  QTimer::singleShot(30000, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") w->close();
    }
  });

  const int code = runApp(*qApp);
  dialogSeams() = DialogSeams{};

  EXPECT_TRUE(exitClicked);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(exitRequests.empty());
  EXPECT_EQ(menuGeometry.x() + menuGeometry.width(), pointer.x() - 5) << "right edge 5 pixels left of the pointer";
  EXPECT_EQ(menuGeometry.y(), pointer.y() - 5) << "top 5 pixels above the pointer";
  ASSERT_NE(icon, 0u);
  EXPECT_TRUE(pumpUntilX([&] { return !windowExists(icon); })) << "the icon left the tray";
  EXPECT_EQ(trayIconWindow(), 0u);
}

// The start without parameters tells the user every time: twenty starts of the
// real program, each showing its message box on screen over its window.
TEST(StartWithoutParameters, theMessageShowsEveryTime) {
  if (!g_onX) GTEST_SKIP() << "no Xvfb";
  standin::StandinSite site("no-bar");
  ASSERT_GT(site.start(0), 0);
  const QString folder =
      QDir::temp().filePath(QStringLiteral("quorvane-nobar-%1").arg(QCoreApplication::applicationPid()));
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE(run);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORVANE_CLOSE_PROBE),
                  {QString::fromStdString(site.baseUrl()), folder, folder + "/none.txt", QStringLiteral("message")});
    ASSERT_TRUE(program.waitForStarted());
    const bool shown = pumpUntilX([] {
      return !xtool("xdotool", {"search", "--onlyvisible", "--name", QString::fromUtf8("^提示$")}).trimmed().isEmpty();
    });
    EXPECT_TRUE(shown) << "no message box on screen";
    program.kill();
    program.waitForFinished();
  }
  QDir(folder).removeRecursively();
}

// Started by the session: only the tray icon appears; the window stays hidden
// past the wait, since a tray holds the icon, and a left press brings it.
TEST_F(TrayOnX, sessionStartWaitsHiddenInTheTrayUntilALeftPress) {
  dialogSeams().messageBox = [](const MessageBoxCall&) { return 1; };
  setSessionTrayWaitForTesting(std::chrono::milliseconds(300));
  bool inTray = false, hiddenPastTheWait = false, restored = false;
  QTimer::singleShot(0, [&] {
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") main = w;
    }
    if (!main) return;
    inTray = pumpUntilX(iconInTray);
    pumpFor(600);
    hiddenPastTheWait = !main->isVisible() && (nativeId(main) == 0 || !viewable(nativeId(main)));
    click(trayIconWindow(), 1);
    restored = pumpUntilX([&] { return main->isVisible() && viewable(nativeId(main)); });
    main->close();
  });
  QTimer::singleShot(30000, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "主窗口") w->close();
    }
  });

  EXPECT_EQ(runApp(*qApp, StartMode::HiddenInTray), 0);
  dialogSeams() = DialogSeams{};
  setSessionTrayWaitForTesting(std::chrono::seconds(10));
  EXPECT_TRUE(inTray);
  EXPECT_TRUE(hiddenPastTheWait);
  EXPECT_TRUE(restored);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quorvane::testing::XServer x;
  // Listing the tests (at build time) needs no display.
  if (!GTEST_FLAG_GET(list_tests) && !quorvane::testing::findProgram("Xvfb").empty()) {
    if (!x.start()) {
      fprintf(stderr, "Xvfb is installed but did not start\n");
      return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    quorvane::g_onX = true;
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int code = 0;
  // The run's history and single-instance lock in a folder of its own.
  const auto dataRoot = std::filesystem::temp_directory_path() / ("quorvane-x11-tests-" + std::to_string(::getpid()));
  quorvane::setDataFolderForTesting(dataRoot);
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(dataRoot);
  quorvane::g_trayHost.stop();
  x.stop();
  return code;
}
