#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QLocalSocket>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "support/qt_test_support.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using Claim = SingleInstance::Claim;

// Starts the child on the folder and waits for it while this program keeps answering.
int secondStart(const std::filesystem::path& folder) {
  QProcess child;
  child.start(QStringLiteral(QUORVANE_SINGLE_INSTANCE_CHILD), {QString::fromStdString(folder.string())});
  if (!child.waitForStarted(5000)) return -1;
  testing::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 15000);
  return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

TEST(SingleInstance, aSecondStartBringsTheFirstForwardAndEnds) {
  testing::TempFolder folder;
  SingleInstance first(folder.path());
  ASSERT_EQ(first.claim(), Claim::First);
  int asked = 0;
  QObject::connect(&first, &SingleInstance::comeForwardAsked, [&] { ++asked; });

  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 2; }));

  testing::TempFolder other;
  EXPECT_EQ(secondStart(other.path()), static_cast<int>(Claim::First)) << "another data folder is another program";
}

TEST(SingleInstance, aPeerThatNeverEndsItsLineIsDroppedAndTheNextAskIsAnswered) {
  testing::TempFolder folder;
  SingleInstance first(folder.path());
  ASSERT_EQ(first.claim(), Claim::First);
  int asked = 0;
  QObject::connect(&first, &SingleInstance::comeForwardAsked, [&] { ++asked; });

  QLocalSocket chatter;
  chatter.connectToServer(QString::fromStdString(instanceSocketPath(folder.path()).string()));
  ASSERT_TRUE(chatter.waitForConnected(2000));
  const QByteArray noLineEnd(64 * 1024, 'x');
  for (int i = 0; i < 16 && chatter.state() == QLocalSocket::ConnectedState; ++i) {
    chatter.write(noLineEnd);
    testing::pumpUntil([&] { return chatter.bytesToWrite() == 0; }, 2000);
  }
  EXPECT_TRUE(testing::pumpUntil([&] { return chatter.state() == QLocalSocket::UnconnectedState; }, 5000))
      << "the program kept reading a line that never ends";
  EXPECT_EQ(asked, 0);

  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));
}

TEST(SingleInstance, theLockOfAKilledProgramIsTakenOver) {
  testing::TempFolder folder;
  QProcess holder;
  holder.start(QStringLiteral(QUORVANE_SINGLE_INSTANCE_CHILD),
               {QString::fromStdString(folder.path().string()), "hold"});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  ASSERT_EQ(holder.readLine().trimmed(), QByteArray::number(static_cast<int>(Claim::First)));
  holder.kill();  // SIGKILL: its lock file and socket stay behind
  ASSERT_TRUE(holder.waitForFinished(5000));

  SingleInstance next(folder.path());
  EXPECT_EQ(next.claim(), Claim::First);
  int asked = 0;
  QObject::connect(&next, &SingleInstance::comeForwardAsked, [&] { ++asked; });
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver)) << "its socket answers now";
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));
}

// The sockets this process holds open.
int openSockets() {
  int sockets = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// A local process opens a thousand connections and never asks anything. The
// first program keeps a few at a time and drops them when idle, so its files
// never run out (here fewer than the flood, as on a desktop with 1024), its
// socket stays, and a real start is answered meanwhile.
TEST(SingleInstance, aFloodOfIdleConnectionsNeitherUsesUpFilesNorShutsTheSocket) {
  testing::TempFolder folder;
  SingleInstance first(folder.path());
  ASSERT_EQ(first.claim(), Claim::First);
  int asked = 0;
  QObject::connect(&first, &SingleInstance::comeForwardAsked, [&] { ++asked; });
  const int socketsBefore = openSockets();

  QProcess flood;
  flood.start(QStringLiteral(QUORVANE_SINGLE_INSTANCE_CHILD),
              {QString::fromStdString(folder.path().string()), "flood", "1000"});
  ASSERT_TRUE(flood.waitForStarted(5000));
  // Lowered once the flood runs with the limit it had.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct RestoreAtEnd {
    rlimit limit;
    ~RestoreAtEnd() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  int mostSockets = 0;
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        mostSockets = std::max(mostSockets, openSockets());
        return flood.canReadLine();
      },
      20000));
  EXPECT_GE(flood.readLine().trimmed().toInt(), 1000) << "the flood was let in and taken off the queue";
  EXPECT_LE(mostSockets - socketsBefore, SingleInstance::kMostPeers + 1) << "idle peers held files";
  EXPECT_TRUE(first.listening());
  EXPECT_TRUE(std::filesystem::exists(instanceSocketPath(folder.path()))) << "the socket's file went";

  // Still flooded (the connections stay open on the other side): a real start is answered.
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));
  EXPECT_TRUE(testing::pumpUntil([&] { return openSockets() <= socketsBefore; }, 3 * SingleInstance::kPeerIdleMs))
      << "idle peers are dropped";
  flood.kill();
  flood.waitForFinished(5000);
}

// The socket's file removed (a clean-up of the runtime folder): it comes back.
TEST(SingleInstance, aLostSocketComesBack) {
  testing::TempFolder folder;
  SingleInstance first(folder.path());
  ASSERT_EQ(first.claim(), Claim::First);
  int asked = 0;
  QObject::connect(&first, &SingleInstance::comeForwardAsked, [&] { ++asked; });
  const std::filesystem::path socket = instanceSocketPath(folder.path());
  ASSERT_TRUE(std::filesystem::remove(socket));
  EXPECT_TRUE(
      testing::pumpUntil([&] { return std::filesystem::exists(socket); }, 3 * SingleInstance::kListenerCheckMs));
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));

  std::filesystem::remove(socket);
  std::ofstream(socket) << "not a socket";
  EXPECT_TRUE(
      testing::pumpUntil([&] { return std::filesystem::is_socket(socket); }, 3 * SingleInstance::kListenerCheckMs));
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
}

// A line of the probe's output, waited for while this program keeps answering.
bool nextLine(QProcess& probe, const QByteArray& expected, int timeoutMs = 15000) {
  if (!testing::pumpUntil([&] { return probe.canReadLine() || probe.state() == QProcess::NotRunning; }, timeoutMs)) {
    return false;
  }
  return probe.canReadLine() && probe.readLine().trimmed() == expected;
}

int runProbe(const std::filesystem::path& folder, bool bySession) {
  QProcess second;
  QStringList arguments = {QString::fromStdString(folder.string())};
  if (bySession) arguments << QStringLiteral("--autostart");
  second.start(QStringLiteral(QUORVANE_TRAY_START_PROBE), arguments);
  if (!second.waitForStarted(5000)) return -1;
  testing::pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 30000);
  return second.state() == QProcess::NotRunning && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

// The first program waits in the tray (started by the session, or gone there
// from the screen); every later start, from the menu or again by the session,
// brings its window forward and ends, and the first goes on running. Coming
// forward waits in a nested event loop, in which the asking start ends.
TEST(SingleInstance, laterStartsBringTheFirstOutOfTheTrayAndItKeepsRunning) {
  for (const bool firstBySession : {true, false}) {
    SCOPED_TRACE(firstBySession ? "first started by the session" : "first started from the menu");
    testing::TempFolder folder;
    QProcess first;
    QStringList arguments = {QString::fromStdString(folder.path().string())};
    if (firstBySession) arguments << QStringLiteral("--autostart");
    first.start(QStringLiteral(QUORVANE_TRAY_START_PROBE), arguments);
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(nextLine(first, "hidden")) << first.readAllStandardError().toStdString();
    for (int start = 1; start <= 20; ++start) {
      SCOPED_TRACE(start);
      EXPECT_EQ(runProbe(folder.path(), start % 2 == 0), 0);
      EXPECT_TRUE(nextLine(first, "forward")) << "the window did not come forward";
      ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
      ASSERT_TRUE(nextLine(first, "hidden"));
    }
    first.kill();
    first.waitForFinished(5000);
  }
}

// The socket's path is as long whatever the data folder's path: a folder far
// past what a socket's address can hold is still brought forward.
TEST(SingleInstance, aLongDataFolderPathStillBringsTheFirstForward) {
  testing::TempFolder root;
  for (const std::size_t length : {std::size_t{84}, std::size_t{200}, std::size_t{1009}}) {
    SCOPED_TRACE(length);
    std::filesystem::path folder = root.path();
    while (folder.string().size() < length)
      folder /= std::string(std::min<std::size_t>(60, length - folder.string().size() + 1), 'd');
    const std::filesystem::path socket = instanceSocketPath(folder);
    ASSERT_FALSE(socket.empty());
    EXPECT_EQ(socket.string().size(), instanceSocketPath(root.path()).string().size());
    EXPECT_NE(socket, instanceSocketPath(root.path())) << "another folder, another socket";

    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), Claim::First);
    EXPECT_TRUE(first.listening());
    int asked = 0;
    QObject::connect(&first, &SingleInstance::comeForwardAsked, [&] { ++asked; });
    EXPECT_EQ(secondStart(folder), static_cast<int>(Claim::HandedOver));
    EXPECT_TRUE(testing::pumpUntil([&] { return asked == 1; }));
  }
}

// The window and the command line hold one lock: each turns the other away,
// and the window tells which program has the folder instead of looking for a
// window to bring forward.
TEST(SingleInstance, theWindowAndTheCommandLineHoldOneLock) {
  testing::TempFolder folder;
  {
    SingleInstance window(folder.path());
    ASSERT_EQ(window.claim(), Claim::First);
    FolderLock::Refusal refusal;
    EXPECT_FALSE(FolderLock::take(folder.path(), "quorvane-cli import", &refusal).has_value());
    EXPECT_EQ(refusal.why, FolderLock::Refused::Held);
    EXPECT_EQ(refusal.holder.what, SingleInstance::kHolderText);
  }
  std::optional<FolderLock> commandLine = FolderLock::take(folder.path(), "quorvane-cli monitor");
  ASSERT_TRUE(commandLine.has_value()) << "the window let go of the folder";
  SingleInstance window(folder.path());
  EXPECT_EQ(window.claim(), Claim::Refused);
  EXPECT_NE(window.refusal().find("quorvane-cli monitor"), std::string::npos) << window.refusal();
}

TEST(SingleInstance, aFolderThatCannotHoldTheLockLetsTheProgramRun) {
  testing::TempFolder folder;
  std::ofstream(folder.file("a-file")) << "x";
  SingleInstance instance(folder.file("a-file") / "quorvane");
  EXPECT_EQ(instance.claim(), Claim::NoFolder);
}

}  // namespace
}  // namespace quorvane
