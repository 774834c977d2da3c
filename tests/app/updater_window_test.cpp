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

#include "app/tab_control.h"
#include "app/updater_window_qt.h"
#include "core/shutdown.h"
#include "core/version.h"
#include "support/qt_test_support.h"
#include "support/scaled_waits.h"
#include "support/scripted_http_server.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "tools/standin_site/zip_builder.h"
#include "update/ini_cache.h"
#include "update/update_signature.h"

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
  void start(const char* scenario, const std::string& builtInKey = standin::demoUpdatePublicKey()) {
    folder = fs::temp_directory_path() / ("quorvane-updater-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setUpdateFolderForTesting(folder.string());
    setUpdatePublicKeyForTesting(builtInKey);
    site.setScenario(scenario);
    ASSERT_GT(site.start(0), 0);
    site.setArchiveDelay(std::chrono::milliseconds(250));
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    f = std::make_unique<MainWindowFixture>();
    dialogSeams().exitProcess = [this](int code) {
      requestShutdown();  // as the real end of the process does
      exitCodes.push_back(code);
      percentAtExit = services().text(Ctl::标签4, Win::更新窗口);
      speedAtExit = services().text(Ctl::标签1, Win::更新窗口);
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
    setUpdatePublicKeyForTesting(std::nullopt);
    fs::remove_all(folder);
  }
  // Programs are really started, so an updater that ran leaves its marker file.
  void startProgramsForReal() {
    dialogSeams().startProgram = [this](const std::string& path) {
      f->startedPrograms.push_back(path);
      return QProcess::startDetached(QString::fromStdString(path), {});
    };
  }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().lexically_relative(folder));
    return names;
  }
  bool ended() {
    return pumpUntil([&] { return !exitCodes.empty(); }, 20000);
  }
  std::string manualPage() const { return site.baseUrl() + "/help"; }

  standin::StandinSite site;
  testing::ScaledWaits waits{30};  // the updater program's three seconds to end this one
  std::unique_ptr<MainWindowFixture> f;
  fs::path folder;
  std::vector<int> exitCodes;
  std::string percentAtExit;
  std::string speedAtExit;
  bool donePictureShown = false;
};

TEST_F(UpdaterRun, downloadsWithLiveFiguresUnpacksStartsTheUpdaterAndEnds) {
  start("update");
  startProgramsForReal();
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
  EXPECT_TRUE(f->window->tabs()->isLocked());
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
  EXPECT_EQ(percentAtExit, "下载失败");
  EXPECT_EQ(speedAtExit, "下载速度:0KB/秒");
}

// The manual page comes over plain HTTP with the parameters: anything but a web
// address there is never handed to the browser (it would open a local file).
TEST_F(UpdaterRun, aManualPageThatIsNoWebAddressIsNeverOpened) {
  start("update-broken-local-page");
  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_EQ(f->messages[0].text, "下载失败!请手动下载更新");
  EXPECT_TRUE(f->openedUrls.empty());
}

// How the archive's signature file is served, with or without a key built in,
// and whether the update may go ahead.
struct SignatureCase {
  const char* name;
  const char* scenario;
  bool keyBuiltIn;
  // The signature file's text, or 404 for nullopt; unset: the scenario's own.
  std::function<std::optional<std::string>()> signatureFile;
  bool updates;
};

void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

std::optional<std::string> withoutLastCharacters(std::string text, std::size_t count) {
  text.resize(text.size() - count);
  return text;
}

const SignatureCase kSignatureCases[] = {
    {"goodSignature", "update", true, nullptr, true},
    {"signatureOfAnotherArchive", "update", true,
     [] { return std::optional(standin::signatureFileFor(standin::updateArchive() + "x")); }, false},
    {"signatureByAnotherKey", "update-forged", true, nullptr, false},
    {"truncatedSignature", "update", true,
     [] { return withoutLastCharacters(standin::signatureFileFor(standin::updateArchive()), 9); }, false},
    {"nonBase64Signature", "update", true, [] { return std::optional<std::string>("<html>页面不存在</html>"); }, false},
    {"noSignatureFile", "update", true, [] { return std::optional<std::string>(); }, false},
    {"tenMegabyteSignatureFile", "update", true,
     [] { return std::optional(standin::signatureFileFor(standin::updateArchive()) + std::string(10 << 20, 'A')); },
     false},
    {"noKeyBuiltInForgedSignature", "update-forged", false, nullptr, true},
    {"noKeyBuiltInNoSignatureFile", "update", false, [] { return std::optional<std::string>(); }, true},
};

class UpdaterSignature : public UpdaterRun, public ::testing::WithParamInterface<SignatureCase> {};

// The archive is proved before anything in it is opened. The signature file
// answers late, so a completion that did not wait for the verdict would have
// unpacked and started the updater by then.
TEST_P(UpdaterSignature, onlyAnArchiveSignedWithTheBuiltInKeyIsOpened) {
  const SignatureCase& c = GetParam();
  if (c.signatureFile) site.setSignatureFile(c.signatureFile());
  site.setSignatureDelay(std::chrono::milliseconds(400));
  start(c.scenario, c.keyBuiltIn ? standin::demoUpdatePublicKey() : "");
  startProgramsForReal();

  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(f->openedUrls, std::vector<std::string>{manualPage()});
  EXPECT_EQ(site.signatureRequests(), c.keyBuiltIn ? 1 : 0) << "with no key built in, nothing more is fetched";
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_EQ(f->messages[0].flags, kMbExclamation);
  if (c.updates) {
    EXPECT_EQ(f->messages[0].title, "提示");
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(folder / "m_update_ran.txt"); })) << "the updater program ran";
    EXPECT_TRUE(fs::exists(folder / "data/module.bin"));
    return;
  }
  EXPECT_EQ(f->messages[0].text, "更新文件校验失败，请手动下载更新");
  EXPECT_EQ(f->messages[0].title, "信息提示:");
  EXPECT_EQ(percentAtExit, "校验失败") << "the window behind the message says what happened, not 已完成:100%";
  EXPECT_EQ(speedAtExit, "下载速度:0KB/秒") << "no figure of the finished transfer goes on showing";
  EXPECT_FALSE(donePictureShown);
  EXPECT_TRUE(f->startedPrograms.empty());
  testing::pumpFor(300);  // time for a wrongly started updater to leave its mark
  EXPECT_EQ(folderEntries(), std::vector<std::string>{}) << "nothing unpacked, the archive deleted";
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdaterSignature, ::testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

// The parameters announce a newer version, but the updater's own reading (the
// cache) says this one: it hands back to a ready main window, not a locked one.
TEST_F(UpdaterRun, aCachedVersionNoNewerThanThisHandsBackToAReadyWindow) {
  start("update");
  bool updaterLoaded = false;
  dialogSeams().loadUpdaterWindow = [&] {
    updaterLoaded = true;
    writeCachedParameterText(std::to_string(kVersionNumber) +
                             "|1|http://127.0.0.1:1/|update/|||||http://127.0.0.1:1/help|");
    f->services.showUpdaterWindow();
  };
  ASSERT_TRUE(pumpUntil([&] { return !f->window->tabs()->isLocked(); }, 15000));
  EXPECT_TRUE(updaterLoaded);
  EXPECT_EQ(f->services.updaterWindow(), nullptr);
  EXPECT_EQ(f->window->pane(0)->text(), " 运行正常");
  EXPECT_TRUE(f->messages.empty());
  EXPECT_TRUE(exitCodes.empty());
  EXPECT_FALSE(fs::exists(folder / "m_update.zip"));
}

// The updater against a scripted update server: each script answers one
// download of the archive, the way a misbehaving server or network would.
class UpdaterEdges : public UpdaterRun {
 protected:
  void run(std::vector<std::vector<testing::Step>> scripts) {
    server = std::make_unique<testing::ScriptedHttpServer>(std::move(scripts));
    start("update", "");  // no key built in: these archives are judged by their checksums alone
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    dialogSeams().loadUpdaterWindow = [this, base] {
      if (beforeUpdater) beforeUpdater();
      writeCachedParameterText(std::to_string(kVersionNumber + 1) + "|1|" + base + "|update/|||||" + manualPage() +
                               "|");
      f->services.showUpdaterWindow();
    };
    QObject::connect(&sampler, &QTimer::timeout, [this] {
      if (f->services.updaterWindow()) successShown |= services().isVisible(Ctl::标签8, Win::更新窗口);
    });
    sampler.start(5);
    ASSERT_TRUE(ended());
    sampler.stop();
  }
  static std::string archive(const std::string& marker) {
    return standin::buildZip(
        {{"m_update.exe", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && touch " + marker + "\n", "", 0755}});
  }
  static std::vector<testing::Step> serve(const std::string& bytes, std::size_t announced) {
    return {testing::sendBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" + bytes),
            testing::cut()};
  }
  std::unique_ptr<testing::ScriptedHttpServer> server;
  std::function<void()> beforeUpdater;
  QTimer sampler;
  bool successShown = false;
};

TEST_F(UpdaterEdges, aLeftoverArchiveIsNeverUnpackedForTheNewDownload) {
  // An archive left by an earlier run, and a new download that never arrives whole.
  beforeUpdater = [this] {
    std::ofstream(folder / "m_update.zip", std::ios::binary) << standin::buildZip({{"leftover.txt", "old", "", 0644}});
  };
  const std::string prefix = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  run({{testing::sendBytes(prefix + std::string(100, 'x')), testing::pause(300), testing::cut()}});
  EXPECT_FALSE(fs::exists(folder / "leftover.txt"));
  EXPECT_TRUE(f->startedPrograms.empty());
  EXPECT_FALSE(successShown);
  ASSERT_EQ(f->messages.size(), 1u);
  EXPECT_EQ(f->messages[0].text, "下载失败!请手动下载更新");
}

TEST_F(UpdaterEdges, whatEndsInFailureNeverShowsSuccess) {
  const std::string good = archive("ran.txt");
  const struct Case {
    const char* name;
    std::vector<std::vector<testing::Step>> scripts;
  } cases[] = {
      // Under 100 bytes the percentage never reaches 100: completion acts on the result all the same.
      {"a tiny archive, twice", {serve(std::string(60, 'z'), 60), serve(std::string(60, 'z'), 60)}},
      {"more bytes than announced, after 100 %", {serve(good + std::string(50, 'x'), good.size())}},
      {"a damaged archive, twice",
       {serve(std::string(good.size(), 'z'), good.size()), serve(std::string(good.size(), 'z'), good.size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.scripts);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(successShown) << "下载成功 is never shown for a download that failed";
    EXPECT_EQ(percentAtExit, "下载失败");
    ASSERT_EQ(f->messages.size(), 1u);
    EXPECT_EQ(f->messages[0].text, "下载失败!请手动下载更新");
    EXPECT_EQ(f->openedUrls, std::vector<std::string>{manualPage()});
    EXPECT_TRUE(f->startedPrograms.empty());
    EXPECT_FALSE(fs::exists(folder / "m_update.zip"));
    EXPECT_FALSE(fs::exists(folder / "m_update.exe"));
    TearDown();
    exitCodes.clear();
    successShown = false;
  }
}

// A damaged archive (here: another file spliced onto the start of this one) is
// fetched once more from the start, and the whole one is used.
TEST_F(UpdaterEdges, aDamagedArchiveIsFetchedOnceMore) {
  const std::string good = archive("ran.txt");
  std::string spliced = good;
  spliced.replace(0, 60, std::string(60, 'q'));
  run({serve(spliced, spliced.size()), serve(good, good.size())});
  EXPECT_TRUE(successShown);
  EXPECT_EQ(f->startedPrograms, std::vector<std::string>{(folder / "m_update.exe").string()});
  EXPECT_TRUE(fs::exists(folder / "m_update.exe"));
}

}  // namespace
}  // namespace quorvane
