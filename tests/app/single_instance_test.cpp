#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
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
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(secondStart(folder.path()), static_cast<int>(Claim::HandedOver));
  EXPECT_EQ(asked, 2);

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
  chatter.connectToServer(QString::fromStdString((folder.path() / "quorvane.sock").string()));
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
  EXPECT_EQ(asked, 1);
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
  EXPECT_EQ(asked, 1);
}

TEST(SingleInstance, aFolderThatCannotHoldTheLockLetsTheProgramRun) {
  testing::TempFolder folder;
  std::ofstream(folder.file("a-file")) << "x";
  SingleInstance instance(folder.file("a-file") / "quorvane");
  EXPECT_EQ(instance.claim(), Claim::NoFolder);
}

}  // namespace
}  // namespace quorvane
