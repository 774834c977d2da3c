#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/window_thread_call.h"
#include "query/wait.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"

namespace quorvane {
namespace {

using testing::MainWindowFixture;
using testing::pumpUntil;

TEST(WindowServices, workersSetAndReadWhileTheWindowThreadRuns) {
  MainWindowFixture f;
  constexpr int kWorkers = 8, kAppends = 50;
  std::atomic<int> readsMatching{0};
  for (int t = 0; t < kWorkers; ++t) {
    startWorker([t, &readsMatching] {
      for (int i = 0; i < kAppends; ++i) services().appendText(Ctl::编辑框_显示, "x");
      const std::string caption = "pane " + std::to_string(t);
      services().setPaneText(1, caption);
      services().setText(Ctl::标签_已查询次数, std::to_string(t));
      if (!services().text(Ctl::标签_已查询次数).empty()) readsMatching++;
    });
  }
  ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }));
  EXPECT_EQ(f.window->findChild<QPlainTextEdit*>("编辑框_显示")->toPlainText().size(), kWorkers * kAppends);
  EXPECT_EQ(readsMatching.load(), kWorkers);
}

TEST(WindowServices, settingAnEditBoxRaisesItsTextChangeOnceEvenWithTheSameText) {
  MainWindowFixture f;
  int raised = 0;
  f.window->bind(Ctl::编辑框_检索间隔, WindowEvent::TextChanged, [&] { ++raised; });
  services().setText(Ctl::编辑框_检索间隔, "10");
  EXPECT_EQ(raised, 1);
  startWorker([] { services().setText(Ctl::编辑框_检索间隔, "20"); });
  ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }));
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(services().text(Ctl::编辑框_检索间隔), "20");
}

TEST(WindowServices, callsAfterTheWindowIsGoneDoNothing) {
  MainWindowFixture f;
  delete f.window.data();
  std::atomic<bool> done{false};
  std::string read = "unchanged";
  std::thread late([&] {
    services().setText(Ctl::标签_提示, "late");
    services().appendText(Ctl::编辑框_显示, "late");
    read = services().text(Ctl::标签_提示);
    services().listScrollTo(0);
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  late.join();
  EXPECT_EQ(read, "");
  EXPECT_EQ(services().text(Ctl::标签_提示), "");
}

TEST(WindowThreadCall, runsOnTheOwnersThreadAndAnUnrunCallStillReleasesTheCaller) {
  QObject owner;
  std::thread::id ranOn;
  std::atomic<int> answer{0};
  std::thread ran([&] {
    answer = CallOnThreadAndWait(&owner, [&] {
      ranOn = std::this_thread::get_id();
      return 42;
    });
  });
  ASSERT_TRUE(pumpUntil([&] { return answer != 0; }));
  ran.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // The owner's thread never runs this one: Qt drops it, and the caller must not wait forever.
  std::atomic<bool> released{false};
  bool called = false;
  std::thread dropped([&] {
    answer = CallOnThreadAndWait(&owner, [&] {
      called = true;
      return 7;
    });
    released = true;
  });
  while (!released) {
    QCoreApplication::removePostedEvents(&owner, QEvent::MetaCall);
    QThread::msleep(1);
  }
  dropped.join();
  EXPECT_FALSE(called);
  EXPECT_EQ(answer.load(), 0);
}

TEST(WindowServices, multiLineTextKeepsCrLfLineEnds) {
  MainWindowFixture f;
  services().appendText(Ctl::编辑框_显示, "正在查询...\r\n");
  services().appendText(Ctl::编辑框_显示, "真遗憾...这个宝贝木有被收录哦\r\n");
  EXPECT_EQ(services().text(Ctl::编辑框_显示), "正在查询...\r\n真遗憾...这个宝贝木有被收录哦\r\n");
}

TEST(WaitPumping, windowKeepsAnsweringDuringTheWaitAndZeroReturnsAtOnce) {
  MainWindowFixture f;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  std::atomic<bool> workerServed{false};
  startWorker([&] {
    services().setText(Ctl::标签_提示, "served");  // waits for the window thread
    workerServed = true;
  });
  // Only a pumping wait can serve the worker; the first waits may go to painting
  // the new window, which is slow under the sanitizers.
  for (int i = 0; i < 100 && !workerServed.load(); ++i) Wait_Pumping(100'000);
  EXPECT_GE(ticks, 1) << "timers ran while waiting";
  EXPECT_TRUE(workerServed.load()) << "a worker's call was answered while waiting";
  QElapsedTimer clock;
  clock.start();
  Wait_Pumping(0);
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST(HintReset, anEarlierResetEndsALaterHintEarly) {
  MainWindowFixture f;
  testing::ScaledWaits waits{25};  // a hint stays 400 ms
  auto hint = [] { return services().text(Ctl::标签_提示); };
  showHint("第一条");
  testing::pumpFor(200);
  showHint("第二条");
  EXPECT_EQ(hint(), "第二条");
  // The first reset lands about 400 ms after the first hint, 200 ms into the second.
  EXPECT_TRUE(pumpUntil([&] { return hint() == "单个查询:"; }, 3000));
  ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }));
  EXPECT_EQ(hint(), "单个查询:");
}

// 使用帮助, 精准核对 and the links all open the browser here: an opener that is
// missing or fails is told, with the address to copy, instead of nothing.
TEST(WindowServices, aBrowserThatCannotBeStartedIsToldWithTheAddress) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::temp_directory_path() / ("quorvane-opener-" + std::to_string(::getpid()));
  const QByteArray path = qgetenv("PATH");
  const std::string address = "http://shop.test/search?searchKey=%E8%BF%9E&searchType=1";
  const struct {
    const char* name;
    const char* opener;  // the xdg-open script, or none on PATH
    bool told;
  } cases[] = {
      {"no opener", nullptr, true},
      {"the opener fails", "#!/bin/sh\ntouch \"$0.ran\"\nexit 3\n", true},
      {"the opener is killed", "#!/bin/sh\ntouch \"$0.ran\"\nkill -9 $$\n", true},
      {"the opener works", "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    fs::create_directories(bin);
    if (c.opener) {
      std::ofstream(bin / "xdg-open") << c.opener;
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    // Only the test's folder, and the shell the script needs.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":/bin:/usr/bin");
    MainWindowFixture f;
    dialogSeams().openUrl = nullptr;  // the real way out
    startWorker([address] { services().openUrl(address); });
    // The start-up reading tells of its own failure (no parameter page here): only the browser's count.
    const auto told = [&] {
      std::vector<MessageBoxCall> about;
      for (const MessageBoxCall& m : f.messages) {
        if (m.text.find("浏览器") != std::string::npos) about.push_back(m);
      }
      return about;
    };
    if (c.told) {
      ASSERT_TRUE(pumpUntil([&] { return !told().empty(); }, 10000));
      testing::pumpFor(100);
      ASSERT_EQ(told().size(), 1u);
      EXPECT_NE(told()[0].text.find("无法打开浏览器"), std::string::npos) << told()[0].text;
      EXPECT_NE(told()[0].text.find(address), std::string::npos) << "the address to copy";
      EXPECT_EQ(told()[0].flags, kMbExclamation);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return fs::exists(bin / "xdg-open.ran"); }, 10000));
      testing::pumpFor(300);
      EXPECT_TRUE(told().empty());
    }
  }
  qputenv("PATH", path);
  fs::remove_all(bin);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The browser is handed the address byte for byte (no %61 turned into a), and
// browser and program starts asked for by a worker run on the window thread.
TEST(WindowServices, theBrowserGetsTheExactAddressFromTheWindowThread) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::temp_directory_path() / ("quorvane-browser-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  const fs::path seen = bin / "seen.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);

  MainWindowFixture f;
  dialogSeams().openUrl = nullptr;  // the real way out
  const std::string address = "http://shop.test/search?searchKey=%61%2B%E8%BF%9E&searchType=1";
  startWorker([address] { services().openUrl(address); });
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(seen) && fs::file_size(seen) > 0; }, 10000));
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), address);

  QThread* windowThread = QThread::currentThread();
  std::vector<QThread*> threads;
  dialogSeams().openUrl = [&](const std::string&) { threads.push_back(QThread::currentThread()); };
  dialogSeams().startProgram = [&](const std::string&) {
    threads.push_back(QThread::currentThread());
    return true;
  };
  startWorker([] {
    services().openUrl("http://a/");
    services().startProgram("/bin/true");
  });
  ASSERT_TRUE(pumpUntil([] { return runningWorkers() == 0; }));
  EXPECT_EQ(threads, (std::vector<QThread*>{windowThread, windowThread}));
  qputenv("PATH", path);
  fs::remove_all(bin);
}

}  // namespace
}  // namespace quorvane
