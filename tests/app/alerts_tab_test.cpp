// The 提醒设置 tab in the real main window, with robots on 127.0.0.1.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <fstream>

#include "app/history_and_alerts.h"
#include "app/history_link.h"
#include "app/tab_control.h"
#include "core/plain_files.h"
#include "core/user_folders.h"
#include "monitor/pass_events.h"
#include "support/loopback_robot.h"
#include "support/qt_test_support.h"
#include "support/temp_folder.h"
#include "update/ini_cache.h"

namespace quorvane {
namespace {

using testing::LoopbackRobot;
using testing::pumpUntil;

class AlertsTabWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    attached.reset();
    link.reset();
    window.reset();
    setConfigFoldersForTesting({}, {});
  }
  void start(const std::string& alertsIni) {
    setConfigFoldersForTesting(folder.path(), folder.path());
    std::ofstream(folder.file("alerts.ini")) << alertsIni;
    window = std::make_unique<testing::MainWindowFixture>();
    window->window->tabs()->setLocked(false);
    link = std::make_unique<HistoryLink>();
    attached = std::make_unique<HistoryAndAlerts>(window->services, *link, folder.path());
  }
  template <class T>
  T* find(const char* name) {
    T* w = window->window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString result() { return find<QLabel>("alertResult")->text(); }
  QTableWidget* list() { return find<QTableWidget>("alertChannels"); }
  void click(const char* name) { find<QPushButton>(name)->click(); }

  testing::TempFolder folder;
  std::unique_ptr<testing::MainWindowFixture> window;
  std::unique_ptr<HistoryLink> link;
  std::unique_ptr<HistoryAndAlerts> attached;
};

std::string dingTalkSection(const LoopbackRobot& robot, const std::string& secret) {
  return "[channel.店铺钉钉群]\ntype = dingtalk\nurl = " + robot.url() + "\nsecret = " + secret + "\n";
}

TEST_F(AlertsTabWindow, theTestButtonSaysWhetherTheRobotTookTheMessageAndWhyNot) {
  LoopbackRobot ding(LoopbackRobot::DingTalk, "SECright");
  start(dingTalkSection(ding, "SECright") + "[channel.坏的]\ntype = wecom\nurl = ftp://x\n");
  TabControl* tabs = window->window->tabs();
  EXPECT_EQ(tabs->tabBar()->tabText(tabs->tabBar()->count() - 1), QStringLiteral("提醒设置"));
  ASSERT_EQ(list()->rowCount(), 1);
  EXPECT_TRUE(result().contains(QStringLiteral("坏的"))) << result().toStdString();

  list()->setCurrentCell(0, 0);
  EXPECT_EQ(find<QLineEdit>("alertSecret")->text(), QStringLiteral("SECright"));
  click("alertTest");
  ASSERT_TRUE(pumpUntil([&] { return result().contains(QStringLiteral("已送到")); }, 10000)) << result().toStdString();
  ASSERT_EQ(ding.count(), 1u);
  EXPECT_TRUE(ding.refusals().empty());
  EXPECT_NE(ding.received()[0].text.find("测试消息"), std::string::npos);

  // The form as typed is what is tried: a wrong secret gets the robot's own words.
  find<QLineEdit>("alertSecret")->setText(QStringLiteral("SECwrong"));
  click("alertTest");
  ASSERT_TRUE(pumpUntil([&] { return result().contains(QStringLiteral("没有送到")); }, 10000));
  EXPECT_TRUE(result().contains(QStringLiteral("310000"))) << result().toStdString();
  EXPECT_TRUE(result().contains(QStringLiteral("sign not match"))) << result().toStdString();
  EXPECT_FALSE(result().contains(QStringLiteral("SECwrong")));
}

TEST_F(AlertsTabWindow, aChannelIsAddedOnlyWithAnHttpAddressAndWrittenForItsOwnerOnly) {
  start("");
  find<QLineEdit>("alertName")->setText(QStringLiteral("我的接收端"));
  find<QComboBox>("alertType")->setCurrentIndex(static_cast<int>(ChannelType::Webhook));
  find<QLineEdit>("alertUrl")->setText(QStringLiteral("file:///etc/passwd"));
  click("alertSave");
  EXPECT_TRUE(result().contains(QStringLiteral("http"))) << result().toStdString();
  EXPECT_EQ(list()->rowCount(), 0);

  find<QLineEdit>("alertUrl")->setText(QStringLiteral("https://hooks.example.com/q"));
  find<QCheckBox>("alertEvent_summary")->setChecked(false);
  click("alertSave");
  ASSERT_EQ(list()->rowCount(), 1);
  const ReadAlertSettings read = loadAlertSettings(folder.file("alerts.ini"));
  ASSERT_EQ(read.settings.channels.size(), 1u);
  EXPECT_EQ(read.settings.channels[0].name, "我的接收端");
  EXPECT_FALSE(read.settings.channels[0].wants(EventKind::Summary));
  EXPECT_TRUE(read.settings.channels[0].wants(EventKind::Drop));
  struct stat st {};
  ASSERT_EQ(::stat(folder.file("alerts.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Config.ini holds none of it.
  EXPECT_EQ(readRegularFile(folder.file("Config.ini"), 1 << 20, LinkRule::Follow).value_or("").find("hooks"),
            std::string::npos);

  list()->setCurrentCell(0, 0);
  click("alertRemove");
  EXPECT_EQ(list()->rowCount(), 0);
  EXPECT_TRUE(loadAlertSettings(folder.file("alerts.ini")).settings.channels.empty());
}

TEST_F(AlertsTabWindow, aRefusedChannelShowsWhyInTheTabAndTheStatusBar) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  wecom.script(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  start("[channel.企业微信]\ntype = wecom\nurl = " + wecom.url() + "\n");
  passEvents().notify(
      Event{EventKind::Drop, 1'700'000'000'000, 1, {{"掉了的宝贝", "掉收录", "", std::nullopt, 0}}, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return list()->item(0, 2)->text().contains(QStringLiteral("已停止")); }, 10000));
  EXPECT_TRUE(list()->item(0, 2)->text().contains(QStringLiteral("93000")));
  EXPECT_TRUE(window->window->pane(kMessagePane)->text().contains(QStringLiteral("已停止")));
  EXPECT_EQ(wecom.count(), 1u);
}

TEST_F(AlertsTabWindow, aStoppedChannelSavedAgainUnchangedSendsWhatWaited) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  wecom.script(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  start("[channel.企业微信]\ntype = wecom\nurl = " + wecom.url() + "\n");
  passEvents().notify(
      Event{EventKind::Drop, 1'700'000'000'000, 1, {{"等着的宝贝", "掉收录", "", std::nullopt, 0}}, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return list()->item(0, 2)->text().contains(QStringLiteral("已停止")); }, 10000));
  list()->setCurrentCell(0, 0);
  click("alertSave");
  ASSERT_TRUE(pumpUntil([&] { return wecom.count() == 2; }, 10000));
  EXPECT_NE(wecom.received()[1].text.find("等着的宝贝"), std::string::npos);
  ASSERT_TRUE(pumpUntil([&] { return !list()->item(0, 2)->text().contains(QStringLiteral("已停止")); }, 10000));
}

TEST_F(AlertsTabWindow, anAlertsIniEditedByHandShowsInTheList) {
  start("[channel.甲]\ntype = webhook\nurl = http://127.0.0.1:9/a\n");
  ASSERT_EQ(list()->rowCount(), 1);
  std::ofstream(folder.file("alerts.ini"))
      << "[channel.甲]\ntype = webhook\nurl = http://127.0.0.1:9/a\n\n[channel.乙]\ntype = webhook\nurl = "
         "http://127.0.0.1:9/b\n\n[channel.丙]\ntype = telegram\n";
  ASSERT_TRUE(pumpUntil([&] { return list()->rowCount() == 2; }, 10000));
  EXPECT_EQ(list()->item(1, 0)->text(), QStringLiteral("乙"));
  EXPECT_TRUE(result().contains(QStringLiteral("丙"))) << result().toStdString();  // the section it skipped
}

TEST_F(AlertsTabWindow, alertsThatCannotBeStoredShowInTheTabUntilTheyAre) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  start("[channel.企业微信]\ntype = wecom\nurl = " + wecom.url() + "\n");
  // Another program holds the history longer than the alerts wait for it.
  auto holder = std::make_unique<SQLite::Database>(folder.file("history.db").string(), SQLite::OPEN_READWRITE);
  holder->exec("BEGIN IMMEDIATE");
  passEvents().notify(
      Event{EventKind::Drop, 1'700'000'000'000, 1, {{"存不进的宝贝", "掉收录", "", std::nullopt, 0}}, {}, {}});
  QLabel* trouble = find<QLabel>("alertTrouble");
  ASSERT_TRUE(pumpUntil([&] { return trouble->text().contains(QStringLiteral("存不进")); }, 20000));
  EXPECT_TRUE(trouble->text().contains(QStringLiteral("占用"))) << trouble->text().toStdString();
  EXPECT_TRUE(window->window->pane(kMessagePane)->text().contains(QStringLiteral("存不进")));
  holder->exec("COMMIT");
  holder.reset();
  ASSERT_TRUE(pumpUntil([&] { return wecom.count() == 1; }, 20000));
  EXPECT_NE(wecom.received()[0].text.find("存不进的宝贝"), std::string::npos);
  ASSERT_TRUE(pumpUntil([&] { return trouble->text().isEmpty(); }, 10000));
}

}  // namespace
}  // namespace quorvane
