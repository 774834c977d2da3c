// The tray on a desktop whose tray speaks D-Bus (KDE, or GNOME with its tray
// extension): a private session bus (dbus-daemon, started here) with a
// notification server and a StatusNotifierWatcher of the test's own
// (support/notification_server.cpp), and Xvfb for the window. Skipped only
// when Xvfb or dbus-daemon is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "app/data_folder.h"
#include "app/tray_icon.h"
#include "core/addresses.h"
#include "desktop/tray.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "support/x_session.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

bool g_ready = false;

// The notification server with the capabilities given, on the test's bus.
class NotificationServer {
 public:
  explicit NotificationServer(const char* capabilities) {
    m_process.start(QStringLiteral(QUORVANE_NOTIFICATION_SERVER), {QString::fromUtf8(capabilities)});
    m_ready = m_process.waitForStarted(5000) && pumpUntil([&] { return m_process.canReadLine(); }, 10000) &&
              m_process.readLine().trimmed() == "ready";
  }
  ~NotificationServer() {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  bool ready() const { return m_ready; }
  // The next notification's summary and body, as the server received them.
  std::pair<std::string, std::string> next() {
    if (!pumpUntil([&] { return m_process.canReadLine(); }, 10000)) return {"(none)", "(none)"};
    const QList<QByteArray> fields = m_process.readLine().chopped(1).split('\t');
    if (fields.size() != 3 || fields[0] != "notify") return {"(other)", "(other)"};
    const auto unescaped = [](QByteArray text) {
      return text.replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\").toStdString();
    };
    return {unescaped(fields[1]), unescaped(fields[2])};
  }

 private:
  QProcess m_process;
  bool m_ready = false;
};

const std::string kTitle = "<b>2013韩版</b> <a href=\"http://example.invalid/\">修身</a> & <img src=\"/etc/passwd\">";

// The server reads markup: the title's tags reach it as text, escaped; the
// summary (plain text by the protocol) stays as it is. Every later
// notification too.
TEST(TrayOverDBus, aTitleReachesAMarkupServerAsText) {
  if (!g_ready) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  NotificationServer server("body,body-markup,body-hyperlinks,body-images,actions");
  ASSERT_TRUE(server.ready());
  setAddressesForTesting(testing::closedAddresses());
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntil([] { return services().trayIconShown(); }, 10000)) << "Qt took no D-Bus tray";
  for (int balloon = 0; balloon < 2; ++balloon) {
    SCOPED_TRACE(balloon);
    ASSERT_TRUE(Tray_ShowBalloon("掉收录提醒", "掉收录：" + kTitle + "\r\n共 1 个宝贝", kBalloonWarning));
    const auto [summary, body] = server.next();
    EXPECT_EQ(summary, "掉收录提醒");
    EXPECT_EQ(body,
              "掉收录：&lt;b&gt;2013韩版&lt;/b&gt; &lt;a href=&quot;http://example.invalid/&quot;&gt;修身&lt;/a&gt; "
              "&amp; &lt;img src=&quot;/etc/passwd&quot;&gt;\n共 1 个宝贝");
  }
}

// A server that shows the body as it is gets the title as it is.
TEST(TrayOverDBus, aPlainServerGetsTheTitleAsItIs) {
  if (!g_ready) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  NotificationServer server("body,actions");
  ASSERT_TRUE(server.ready());
  setAddressesForTesting(testing::closedAddresses());
  MainWindowFixture f;
  ASSERT_TRUE(pumpUntil([] { return services().trayIconShown(); }, 10000));
  ASSERT_TRUE(Tray_ShowBalloon("掉收录提醒", "掉收录：" + kTitle, kBalloonWarning));
  EXPECT_EQ(server.next().second, "掉收录：" + kTitle);
}

// dbus-daemon on a bus of its own; its address is what it prints first.
class SessionBus {
 public:
  bool start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const bool started =
        m_daemon.start({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1]);
    close(fds[1]);
    std::string address;
    if (started) {
      pollfd p{fds[0], POLLIN, 0};
      char c = 0;
      while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    }
    close(fds[0]);
    if (address.empty()) return false;
    m_address = address;
    return true;
  }
  const std::string& address() const { return m_address; }

 private:
  testing::ChildProcess m_daemon;
  std::string m_address;
};

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quorvane::testing::XServer x;
  quorvane::SessionBus bus;
  const bool listing = GTEST_FLAG_GET(list_tests);
  if (!listing && !quorvane::testing::findProgram("Xvfb").empty() &&
      !quorvane::testing::findProgram("dbus-daemon").empty()) {
    if (!x.start() || !bus.start()) {
      fprintf(stderr, "Xvfb or dbus-daemon is installed but did not start\n");
      return 1;
    }
    // Before the application: Qt takes the display and the bus from here.
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    qputenv("QT_QPA_PLATFORM", "xcb");
    quorvane::g_ready = true;
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const auto dataRoot = std::filesystem::temp_directory_path() / ("quorvane-dbus-tests-" + std::to_string(::getpid()));
  quorvane::setDataFolderForTesting(dataRoot);
  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(dataRoot);
  x.stop();
  return code;
}
