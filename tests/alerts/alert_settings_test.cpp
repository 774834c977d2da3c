#include "alerts/alert_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/plain_files.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

TEST(AlertSettings, readsEveryChannelTypeAndTheSummaryTime) {
  const ReadAlertSettings read = parseAlertSettings(R"([channel.店铺群]
type = wecom
url = https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=abc
format = markdown
events = drop, recovered

[channel.钉钉]
type = dingtalk
url = https://oapi.dingtalk.com/robot/send?access_token=t
secret = SECxyz

[channel.mail]
type = email
server = smtp.example.com
port = 465
security = tls
user = me@example.com
password = p=ss;word
to = a@example.com, b@example.com

[summary]
time = 21:30
)");
  EXPECT_TRUE(read.problems.empty());
  ASSERT_EQ(read.settings.channels.size(), 3u);
  const Channel& wecom = read.settings.channels[0];
  EXPECT_EQ(wecom.name, "店铺群");
  EXPECT_TRUE(wecom.markdown);
  EXPECT_TRUE(wecom.wants(EventKind::Drop));
  EXPECT_TRUE(wecom.wants(EventKind::Recovered));
  EXPECT_FALSE(wecom.wants(EventKind::Indexed));
  EXPECT_FALSE(wecom.wants(EventKind::Summary));
  const Channel& ding = read.settings.channels[1];
  EXPECT_EQ(ding.secret, "SECxyz");
  EXPECT_TRUE(ding.wants(EventKind::Summary));  // no list: every event
  const Channel& mail = read.settings.channels[2];
  EXPECT_EQ(mail.port, 465);
  EXPECT_TRUE(mail.implicitTls);
  EXPECT_EQ(mail.password, "p=ss;word");
  EXPECT_EQ(mail.to, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(read.settings.summaryMinute, 21 * 60 + 30);
}

TEST(AlertSettings, aMalformedSectionIsNamedAndSkippedWhileTheOthersWork) {
  struct Case {
    const char* why;
    const char* section;
  };
  const Case cases[] = {
      {"unknown type", "type = telegram\nurl = https://x.example/"},
      {"address not http(s)", "type = webhook\nurl = ftp://x.example/hook"},
      {"address with no host", "type = feishu\nurl = https:///hook"},
      {"unknown event", "type = webhook\nurl = https://x.example/\nevents = drop, flood"},
      {"mail without recipient", "type = email\nserver = smtp.example.com"},
      {"port out of range", "type = email\nserver = s\nto = a@b\nport = 70000"},
      {"unknown security", "type = email\nserver = s\nto = a@b\nsecurity = none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string ini = std::string("[channel.bad]\n") + c.section +
                            "\n[channel.good]\ntype = webhook\nurl = http://127.0.0.1:9/hook\n";
    const ReadAlertSettings read = parseAlertSettings(ini);
    ASSERT_EQ(read.settings.channels.size(), 1u);
    EXPECT_EQ(read.settings.channels[0].name, "good");
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("bad"), std::string::npos) << read.problems[0];
  }
}

TEST(AlertSettings, writtenSettingsReadBackTheSame) {
  AlertSettings s;
  Channel a;
  a.name = "群 1";
  a.type = ChannelType::Feishu;
  a.url = "https://open.feishu.cn/open-apis/bot/v2/hook/x";
  a.secret = "s=;#secret";
  a.setWants(EventKind::Warning, false);
  Channel m;
  m.name = "mail";
  m.type = ChannelType::Email;
  m.server = "smtp.example.com";
  m.user = "u";
  m.password = "pa#ss";
  m.to = {"a@example.com"};
  s.channels = {a, m};
  s.summaryMinute = 8 * 60 + 5;
  const ReadAlertSettings read = parseAlertSettings(alertSettingsText(s));
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.settings, s);
}

TEST(AlertSettings, theFileIsReadableByItsOwnerOnly) {
  testing::TempFolder folder;
  AlertSettings s;
  Channel c;
  c.name = "w";
  c.type = ChannelType::WeCom;
  c.url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=secret";
  s.channels = {c};
  ASSERT_TRUE(saveAlertSettings(folder.file(kAlertsFileName), s));
  struct stat st {};
  ASSERT_EQ(::stat(folder.file(kAlertsFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadAlertSettings(folder.file(kAlertsFileName)).settings, s);
  EXPECT_TRUE(loadAlertSettings(folder.file("missing.ini")).problems.empty());
}

TEST(AlertSettings, sectionNamesDifferingOnlyInCaseAreOneNameAndKeysReadInAnyCase) {
  const ReadAlertSettings read = parseAlertSettings(R"([channel.Shop]
Type = webhook
URL = http://127.0.0.1:9/first

[channel.shop]
type = webhook
url = http://127.0.0.1:9/second

[Channel.other]
type = webhook
url = http://127.0.0.1:9/other

[SUMMARY]
Time = 20:15
)");
  ASSERT_EQ(read.settings.channels.size(), 2u);
  EXPECT_EQ(read.settings.channels[0].name, "Shop");
  EXPECT_EQ(read.settings.channels[0].url, "http://127.0.0.1:9/first");  // its own keys, none of the other's
  EXPECT_EQ(read.settings.channels[1].name, "other");
  EXPECT_EQ(read.settings.summaryMinute, 20 * 60 + 15);
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_NE(read.problems[0].find("shop"), std::string::npos) << read.problems[0];
  EXPECT_NE(read.problems[0].find("名称重复"), std::string::npos) << read.problems[0];
  EXPECT_TRUE(sameChannelName("店铺 Shop", "店铺 SHOP"));
  EXPECT_FALSE(sameChannelName("店铺", "店舖"));
  // As written back, the file reads the same: one channel per name.
  EXPECT_EQ(parseAlertSettings(alertSettingsText(read.settings)).settings, read.settings);
}

TEST(AlertSettings, aLinkedFileStaysALinkAndItsTargetIsWritten) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "dotfiles");
  AlertSettings s;
  Channel c;
  c.name = "w";
  c.type = ChannelType::WeCom;
  c.url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k";
  s.channels = {c};
  struct Case {
    const char* why;
    std::filesystem::path target;  // as the link names it
  };
  const Case cases[] = {{"absolute", folder.path() / "dotfiles" / "alerts-a.ini"},
                        {"relative", std::filesystem::path("dotfiles") / "alerts-b.ini"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    const std::filesystem::path link = folder.path() / kAlertsFileName;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(k.target, link);
    ASSERT_TRUE(saveAlertSettings(link, s));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    const std::filesystem::path written = k.target.is_absolute() ? k.target : folder.path() / k.target;
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(written)));
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(loadAlertSettings(link).settings, s);
  }
}

TEST(AlertSettings, clockTimes) {
  struct Case {
    const char* text;
    std::optional<int> minute;
  };
  const Case cases[] = {{"00:00", 0},
                        {"9:05", 545},
                        {"23:59", 1439},
                        {"24:00", std::nullopt},
                        {"12:60", std::nullopt},
                        {"12", std::nullopt},
                        {"12:5", std::nullopt},
                        {"-1:00", std::nullopt},
                        {"ab:cd", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parseClockTime(c.text), c.minute) << c.text;
  EXPECT_EQ(clockTimeText(545), "09:05");
}

}  // namespace
}  // namespace quorvane
