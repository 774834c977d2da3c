#include "update/updater_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QMovie>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/version.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::MainWindowFixture;
using testing::pumpUntil;

// The real program's start-up against the stand-in site, with the updater's
// working folder a fresh one of the test's. Ending the process closes the
// updater window here instead, so the test gets control back.
class UpdaterRun : public ::testing::Test {
 protected:
  void start(const char* scenario) {
    folder = fs::temp_directory_path() / ("quorvane-updater-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setUpdateFolderForTesting(folder.string());
    site.setScenario(scenario);
    ASSERT_GT(site.start(0), 0);
    site.setArchiveDelay(std::chrono::milliseconds(250));
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    f = std::make_unique<MainWindowFixture>();
    dialogSeams().exitProcess = [this](int code) {
      exitCodes.push_back(code);
      percentAtExit = services().text(Ctl::标签4, Win::更新窗口);
      if (f->services.updaterWindow()) {
        auto* box = qobject_cast<QLabel*>(f->services.updaterWindow()->control(Ctl::图片框1));
        donePictureShown = box && !box->pixmap().isNull();
      }
      services().destroyWindow(Win::更新窗口);
    };
  }
  void TearDown() override {
    f.reset();
    setAddressesForTesting(testing::closedAddresses());
    setUpdateFolderForTesting("");
    fs::remove_all(folder);
  }
  bool ended() {
    return pumpUntil([&] { return !exitCodes.empty(); }, 20000);
  }
  std::string manualPage() const { return site.baseUrl() + "/help"; }

  standin::StandinSite site;
  std::unique_ptr<MainWindowFixture> f;
  fs::path folder;
  std::vector<int> exitCodes;
  std::string percentAtExit;
  bool donePictureShown = false;
};

TEST_F(UpdaterRun, downloadsWithLiveFiguresUnpacksStartsTheUpdaterAndEnds) {
  start("update");
  // The updater program really runs: it leaves its marker file.
  dialogSeams().startProgram = [this](const std::string& path) {
    f->startedPrograms.push_back(path);
    return QProcess::startDetached(QString::fromStdString(path), {});
  };
  std::set<std::string> percentCaptions;
  std::string title;
  bool downloadPictureShown = false;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (!f->services.updaterWindow()) return;
    title = f->services.updaterWindow()->windowTitle().toStdString();
    if (auto* box = qobject_cast<QLabel*>(f->services.updaterWindow()->control(Ctl::图片框1))) {
      downloadPictureShown |= box->movie() && box->movie()->isValid() && box->movie()->frameCount() > 1;
    }
    percentCaptions.insert(services().text(Ctl::标签4, Win::更新窗口));
  });
  sampler.start(20);

  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(title, "软件正在更新..请稍等...");
  EXPECT_TRUE(downloadPictureShown) << "the animated download picture is carried in the program";
  EXPECT_GE(percentCaptions.size(), 3u) << "the percentage moved while the archive came in";
  EXPECT_EQ(percentAtExit, "已完成:100%");
  EXPECT_TRUE(donePictureShown) << "the completion icon is carried in the program";

  const fs::path updater = folder / "m_update.exe";
  EXPECT_EQ(f->startedPrograms, std::vector<std::string>{updater.string()});
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(folder / "m_update_ran.txt"); })) << "the updater program ran";
  EXPECT_TRUE(fs::exists(folder / "data/module.bin")) << "the archive was unpacked";
  EXPECT_FALSE(fs::exists(folder / "m_update.zip")) << "and then deleted";
  EXPECT_EQ(f->openedUrls, std::vector<std::string>{manualPage()});
  ASSERT_FALSE(f->messages.empty());
  EXPECT_EQ(f->messages.back().text,
            "自动更新失败！刚刚打开的是最新版的下载网址\r\n请手动下载，之后卸载旧版，安装新版");
  EXPECT_EQ(f->messages.back().title, "提示");
  EXPECT_FALSE(f->window->control(Ctl::选择夹1)->isEnabled());
}

TEST_F(UpdaterRun, aFailedDownloadSendsTheUserToTheManualPage) {
  start("update-broken");
  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_EQ(f->messages[0].text, "下载失败!请手动下载更新");
  EXPECT_EQ(f->messages[0].title, "信息提示:");
  EXPECT_EQ(f->openedUrls, std::vector<std::string>{manualPage()});
  EXPECT_TRUE(f->startedPrograms.empty());
  EXPECT_FALSE(fs::exists(folder / "m_update.zip"));
}

TEST_F(UpdaterRun, tooFewFieldsGiveAClearMessageNotAFailure) {
  start("update-short");
  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_NE(f->messages[0].text.find("更新信息不完整"), std::string::npos);
  EXPECT_TRUE(f->openedUrls.empty()) << "there is no manual page to open";
}

TEST_F(UpdaterRun, anUpdaterAlreadyInTheFolderIsStartedAndNothingIsDownloaded) {
  start("update");
  std::ofstream(folder / "m_update.exe") << "#!/bin/sh\n";
  // The window stays open after starting the updater; the user would close it.
  bool stayedOpen = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (f->startedPrograms.empty() || !f->services.updaterWindow()) return;
    stayedOpen = exitCodes.empty();
    services().destroyWindow(Win::更新窗口);
    closer.stop();
  });
  closer.start(200);
  ASSERT_TRUE(pumpUntil([&] { return !closer.isActive(); }, 15000));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(f->startedPrograms, std::vector<std::string>{(folder / "m_update.exe").string()});
  EXPECT_FALSE(fs::exists(folder / "m_update.zip.tmp"));
  EXPECT_FALSE(fs::exists(folder / "m_update.zip"));
}

TEST_F(UpdaterRun, aCachedVersionNoNewerThanThisGoesBackToTheMainWindow) {
  start("unreachable");  // nothing to download from: the cache alone decides
  ASSERT_TRUE(pumpUntil([&] { return !f->window->timer(Ctl::时钟_网站配置)->isActive(); }));
  f->messages.clear();
  writeCachedParameterText(std::to_string(kVersionNumber) +
                           "|1|http://127.0.0.1:1/|update/|||||http://127.0.0.1:1/help|");
  services().loadUpdaterWindowModal();  // returns once the updater window has handed back
  EXPECT_TRUE(pumpUntil([&] { return f->services.updaterWindow() == nullptr; }));
  EXPECT_TRUE(f->messages.empty());
  EXPECT_TRUE(exitCodes.empty());
}

}  // namespace
}  // namespace quorvane
