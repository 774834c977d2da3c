// The start-up reading and the self-update against the stand-in site, with no
// window: the recording services stand for both windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/addresses.h"
#include "core/shutdown.h"
#include "core/user_folders.h"
#include "core/version.h"
#include "support/recording_services.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"
#include "support/temp_folder.h"
#include "tools/standin_site/demo_update_key.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"
#include "update/startup_parameters.h"
#include "update/update_signature.h"
#include "update/updater_window.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class StartupReading : public ::testing::Test {
 protected:
  void SetUp() override {
    setConfigFoldersForTesting(folder.file("run"), folder.file("user"));
    ASSERT_GT(site.start(), 0);
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    resetStartupReading();
  }
  void TearDown() override {
    setAddressesForTesting(testing::closedAddresses());
    setConfigFoldersForTesting({}, {});
    resetStartupReading();
  }
  void read() {
    Startup_ReadRemoteParameters([] { services().setPaneText(kStatePane, " 运行正常"); });
  }
  testing::TempFolder folder;
  standin::StandinSite site;
  testing::RecordingServices s;
};

TEST_F(StartupReading, eachOutcomeUnlocksSuspendsUpdatesOrRetries) {
  struct Case {
    const char* scenario;
    bool unlocked;
    int tab;
    const char* message;  // the one message box, or nullptr
    bool exits;
    bool updater;
  } cases[] = {
      {"ready", true, 0, nullptr, false, false},
      {"ready-tab1", true, 1, nullptr, false, false},
      {"update", false, 0, nullptr, false, true},
      {"suspended", false, 0, "软件已暂停服务!如有疑问请联系QQ：80012001 或 80012002", true, false},
      {"unreachable", false, 0, "无法连接到服务器!部分功能可能无法使用", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ASSERT_TRUE(site.setScenario(c.scenario));
    resetStartupReading();
    clearShutdown();
    s.messages.clear();
    s.exitCodes.clear();
    services().setEnabled(Ctl::选择夹1, false);
    services().setTimerPeriod(Ctl::时钟_网站配置, 0);
    int updaterLoads = 0;
    dialogSeams().loadUpdaterWindow = [&] {
      ++updaterLoads;
      requestShutdown();  // the updater takes over and ends the program
    };
    read();
    EXPECT_EQ(services().isEnabled(Ctl::选择夹1), c.unlocked);
    if (c.unlocked) {
      EXPECT_EQ(services().currentTab(Ctl::选择夹1), c.tab);
    }
    EXPECT_EQ(s.messages.size(), c.message ? 1u : 0u);
    if (c.message && !s.messages.empty()) {
      EXPECT_EQ(s.messages[0].text, c.message);
    }
    EXPECT_EQ(s.exitCodes, c.exits ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(updaterLoads, c.updater ? 1 : 0);
    EXPECT_EQ(services().timerPeriod(Ctl::时钟_网站配置), c.message && !c.exits ? kParameterRetryMs : 0)
        << "without parameters the pages are read again in a minute";
  }
  clearShutdown();
}

// The whole self-update as the updater window runs it: download, proof,
// unpacking, and the updater program started (which ends this one).
TEST(Updater, downloadsProvesUnpacksStartsTheUpdaterAndEnds) {
  testing::TempFolder folder;
  standin::StandinSite site("update");
  ASSERT_GT(site.start(), 0);
  setConfigFoldersForTesting(folder.file("run"), folder.file("user"));
  setUpdateFolderForTesting(folder.file("work").string());
  fs::create_directories(folder.file("work"));
  setUpdatePublicKeyForTesting(standin::demoUpdatePublicKey());
  ASSERT_TRUE(writeCachedParameterText(std::to_string(kVersionNumber + 1) + "|1|" + site.baseUrl() + "/|update/|||||" +
                                       site.baseUrl() + "/help|"));
  {
    testing::RecordingServices s;
    testing::ScaledWaits waits{30};
    dialogSeams().startProgram = [&](const std::string& path) {
      s.startedPrograms.push_back(path);
      requestShutdown();  // the updater program ends this one as it starts
      return true;
    };
    s.bindTimer(Ctl::时钟1, Update_SpeedTick);
    s.bindTimer(Ctl::时钟2, Update_CompletionTick);
    Update_WindowCreated();
    ASSERT_TRUE(s.pumpUntil([&] { return !s.startedPrograms.empty(); }, 20000));
    EXPECT_EQ(services().text(Ctl::标签4, Win::更新窗口), "已完成:100%");
    EXPECT_EQ(s.startedPrograms, std::vector<std::string>{(folder.file("work") / "m_update.exe").string()});
    EXPECT_TRUE(fs::is_regular_file(folder.file("work") / "m_update.exe")) << "unpacked";
    EXPECT_FALSE(fs::exists(folder.file("work") / "m_update.zip")) << "the archive is gone once unpacked";
    EXPECT_TRUE(s.messages.empty());
    EXPECT_TRUE(s.exitCodes.empty()) << "the updater ends the program, not the program itself";
  }
  clearShutdown();
  setUpdatePublicKeyForTesting(std::nullopt);
  setUpdateFolderForTesting("");
  setConfigFoldersForTesting({}, {});
}

}  // namespace
}  // namespace quorvane
