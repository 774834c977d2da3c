#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/another_user.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Closing the real program's window at the worst moments: it ends with 0
// within a second or two, nothing reaches the site after the close, and
// nothing is left running (under the sanitizers: nothing freed is touched).
class CloseDuringWork : public ::testing::TestWithParam<const char*> {};

TEST_P(CloseDuringWork, endsCleanlyAndSendsNothingMore) {
  const std::string phase = GetParam();
  standin::StandinSite site(phase == "startup" ? "slow-pages" : "ready");
  ASSERT_GT(site.start(0), 0);
  site.setSlowDelay(std::chrono::milliseconds(3000));
  const fs::path dir = fs::temp_directory_path() / ("quorvane-close-" + std::to_string(::getpid()) + "-" + phase);
  fs::create_directories(dir);
  std::string titles;
  for (int i = 0; i < 20; ++i) titles += "慢款" + std::to_string(i) + "\n";
  std::ofstream(dir / "titles.txt") << titles;

  QProcess probe;
  probe.start(QStringLiteral(QUORVANE_CLOSE_PROBE),
              {QString::fromStdString(site.baseUrl()), QString::fromStdString(dir.string()),
               QString::fromStdString((dir / "titles.txt").string()), QString::fromStdString(phase)});
  ASSERT_TRUE(probe.waitForStarted());
  ASSERT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
  const auto ended = Clock::now();
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().toStdString();
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();

  const std::string out = probe.readAllStandardOutput().toStdString();
  const std::size_t at = out.find("closed ");
  ASSERT_NE(at, std::string::npos) << out;
  const Clock::time_point closed{std::chrono::nanoseconds(std::stoll(out.substr(at + 7)))};
  EXPECT_LT(ended - closed, std::chrono::milliseconds(3000)) << "ends within a second or two of the close";

  // A fetch already on its way when the window closed may still arrive; none starts after.
  for (const Clock::time_point arrived : site.searchArrivals()) {
    EXPECT_LT(arrived, closed + std::chrono::milliseconds(200)) << "a search reached the site after the close";
  }
  if (phase == "pass") {
    EXPECT_GE(site.searchArrivals().size(), 1u);
    EXPECT_LE(site.searchArrivals().size(), 4u) << "one row a second until the close, no burst after it";
  }
  for (const std::string& path : site.requestedPaths()) {
    EXPECT_EQ(path.find("m_update"), std::string::npos) << "no download after the close";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, CloseDuringWork, ::testing::Values("startup", "pass", "check"));

// The window program turns away from a lock file it cannot use, as the command
// line does: it says what is wrong and how to mend it, and ends before it
// touches the history.
TEST(WindowFolderLock, aLockFileThatCannotBeUsedIsToldAndTheProgramEnds) {
  constexpr uid_t kNobody = 65534;
  standin::StandinSite site("ready");
  ASSERT_GT(site.start(0), 0);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool asNobody;
    const char* told;
  } cases[] = {
      {"dangling symlink", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone", f); }, false,
       "符号链接"},
      {"mode 000",
       [](const fs::path& f) {
         std::ofstream(f) << "";
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
         ::chmod(f.c_str(), 0);
       },
       true, "权限 000"},
      {"owned by root after a sudo run",
       [](const fs::path& f) {
         std::ofstream(f) << "1 窗口程序 quorvane\n";
         ::chmod(f.c_str(), 0600);
       },
       true, "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && ::geteuid() != 0) continue;  // another user's file needs root to make
    const fs::path dir = fs::temp_directory_path() / ("quorvane-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "runtime");
    if (c.asNobody) {
      ASSERT_EQ(::chown((dir / "runtime").c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    const fs::path lockFile = dir / "data" / "quorvane.lock";
    c.make(lockFile);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((dir / "runtime").string()));
    probe.setProcessEnvironment(env);
    QStringList args{QStringLiteral(QUORVANE_CLOSE_PROBE), QString::fromStdString(site.baseUrl()),
                     QString::fromStdString(dir.string()), QString::fromStdString((dir / "titles.txt").string()),
                     QStringLiteral("lock")};
    if (c.asNobody) {
      if (const std::optional<std::string> tsan = testing::tsanOptionsForAnotherUser(dir)) {
        env.insert(QStringLiteral("TSAN_OPTIONS"), QString::fromStdString(*tsan));
        probe.setProcessEnvironment(env);
      }
      args.prepend(QStringLiteral("--clear-groups"));
      args.prepend(QStringLiteral("--regid=65534"));
      args.prepend(QStringLiteral("--reuid=65534"));
      probe.start(QStringLiteral("/usr/bin/setpriv"), args);
    } else {
      const QString program = args.takeFirst();
      probe.start(program, args);
    }
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
    const std::string out = probe.readAllStandardOutput().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(out.find("closed "), std::string::npos) << "the window was not shown: " << out;
    EXPECT_NE(out.find("message "), std::string::npos) << out;
    EXPECT_NE(out.find(lockFile.string()), std::string::npos) << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "data" / "history.db")) << "it did not carry on";
    fs::remove_all(dir);
  }
}

// After a failed update download the program opens the manual download page
// and ends at once: the browser's opener outlives it and opens the page.
TEST(ProgramEnd, aPageOpenedJustBeforeTheEndIsOpened) {
  standin::StandinSite site("update-broken");
  ASSERT_GT(site.start(0), 0);
  const fs::path dir = fs::temp_directory_path() / ("quorvane-opener-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  const fs::path seen = dir / "opened.txt";
  // A slow opener, as a browser starting is: it opens the page only once the
  // program has ended (the test says so by making `ended`), however slowly the
  // program ends under a sanitizer.
  const fs::path endedMark = dir / "ended";
  std::ofstream(dir / "bin" / "xdg-open")
      << "#!/bin/sh\nn=0\nwhile [ ! -e '" << endedMark.string()
      << "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);

  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), QString::fromStdString((dir / "bin").string()) + ":" + env.value("PATH"));
  probe.setProcessEnvironment(env);
  probe.start(QStringLiteral(QUORVANE_CLOSE_PROBE),
              {QString::fromStdString(site.baseUrl()), QString::fromStdString(dir.string()),
               QString::fromStdString((dir / "titles.txt").string()), QStringLiteral("update")});
  ASSERT_TRUE(probe.waitForStarted());
  ASSERT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
  std::ofstream(endedMark) << "";
  const auto ended = Clock::now();
  const std::string out = probe.readAllStandardOutput().toStdString();
  const std::string err = probe.readAllStandardError().toStdString();
  EXPECT_EQ(probe.exitCode(), 0) << err;
  EXPECT_NE(out.find("下载失败"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(seen)) << "the opener was still at work when the program ended";
  EXPECT_EQ(err.find("Destroyed while process"), std::string::npos) << err;

  while (!fs::exists(seen) && Clock::now() - ended < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the opener's printf done
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), site.baseUrl() + "/help");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
