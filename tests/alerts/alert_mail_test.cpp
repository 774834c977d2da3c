#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "alerts/alert_message.h"
#include "alerts/alert_sender.h"
#include "query/web_access.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

constexpr const char* kUser = "shop@example.com";
constexpr const char* kPassword = "mail-pass-9x";

// Debian's aiosmtpd on 127.0.0.1, with a certificate of its own.
class LoopbackSmtp {
 public:
  explicit LoopbackSmtp(const std::string& mode) {
    const std::string cert = m_folder.file("cert.pem"), key = m_folder.file("key.pem");
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    m_cert = cert;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", QUORVANE_SMTP_SCRIPT, mode.c_str(), cert.c_str(), key.c_str(), kUser,
              kPassword, m_folder.path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    char line[32] = {};
    for (std::size_t n = 0; n < sizeof line - 1 && ::read(out[0], line + n, 1) == 1 && line[n] != '\n'; ++n) {
    }
    ::close(out[0]);
    m_port = std::atoi(line);
  }
  ~LoopbackSmtp() {
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  int port() const { return m_port; }
  const std::string& certificate() const { return m_cert; }
  std::string mail(int n) const {
    std::ifstream f(m_folder.file("mail" + std::to_string(n) + ".eml"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  testing::TempFolder m_folder;
  std::string m_cert;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
};

Channel mailChannel(int port, bool tls, const std::string& password) {
  Channel c;
  c.name = "mail";
  c.type = ChannelType::Email;
  c.server = "127.0.0.1";
  c.port = port;
  c.implicitTls = tls;
  c.user = kUser;
  c.password = password;
  c.to = {"boss@example.com", "staff@example.com"};
  return c;
}

Event drop() {
  Event e;
  e.kind = EventKind::Drop;
  e.at = 1'700'000'000'000;
  e.items = {{"邮件里的宝贝", "掉收录", "", std::nullopt, 0}};
  return e;
}

TEST(AlertMail, theMailArrivesOverStartTlsAndTls) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "starttls");
    LoopbackSmtp smtp(tls ? "tls" : "starttls");
    ASSERT_GT(smtp.port(), 0);
    setExtraCertificateAuthorityForTesting(smtp.certificate());
    const SendResult r = deliver(mailChannel(smtp.port(), tls, kPassword), {drop()}, drop().at);
    setExtraCertificateAuthorityForTesting({});
    EXPECT_EQ(r.verdict, SendVerdict::Sent) << r.explanation;
    const std::string mail = smtp.mail(1);
    EXPECT_NE(mail.find("RCPT: boss@example.com,staff@example.com"), std::string::npos);
    EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(mail.find("Quorvane 1 个宝贝掉收录"), std::string::npos);
    EXPECT_NE(mail.find("邮件里的宝贝"), std::string::npos);
  }
}

TEST(AlertMail, aWrongPasswordOrAnUntrustedServerStopsTheChannelSayingWhy) {
  struct Case {
    const char* why;
    bool trusted;
    const char* password;
    const char* shown;
  };
  const Case cases[] = {{"self-signed server", false, kPassword, "证书"},
                        {"wrong password", true, "not-the-password", "535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LoopbackSmtp smtp("starttls");
    ASSERT_GT(smtp.port(), 0);
    if (c.trusted) setExtraCertificateAuthorityForTesting(smtp.certificate());
    const SendResult r = deliver(mailChannel(smtp.port(), false, c.password), {drop()}, drop().at);
    setExtraCertificateAuthorityForTesting({});
    EXPECT_EQ(r.verdict, SendVerdict::Refused);
    EXPECT_NE(r.explanation.find(c.shown), std::string::npos) << r.explanation;
    EXPECT_EQ(r.explanation.find(c.password), std::string::npos);
    EXPECT_TRUE(smtp.mail(1).empty());
  }
}

// The window runs under zh_CN.UTF-8, where strftime writes "日, 13 12月".
class ChineseLocale {
 public:
  ChineseLocale() {
    m_before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "zh_CN.UTF-8")) return;
    // Not generated on this machine: made in a folder of the test's own.
    const std::string made =
        "localedef -i zh_CN -f UTF-8 " + m_folder.file("zh_CN.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return;
    ::setenv("LOCPATH", m_folder.path().c_str(), 1);
    std::setlocale(LC_ALL, "zh_CN.UTF-8");
  }
  ~ChineseLocale() {
    std::setlocale(LC_ALL, m_before.c_str());
    ::unsetenv("LOCPATH");
  }
  // Whether the locale really names the days in Chinese.
  bool active() const {
    const std::time_t t = 1'700'000'000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[32] = {};
    std::strftime(day, sizeof day, "%a", &tm);
    return static_cast<unsigned char>(day[0]) >= 0x80;
  }

 private:
  testing::TempFolder m_folder;
  std::string m_before;
};

TEST(AlertMail, theDateAndMessageIdFollowRfc5322UnderAChineseLocale) {
  ChineseLocale chinese;
  ASSERT_TRUE(chinese.active()) << "zh_CN.UTF-8 could not be set";
  const Channel c = mailChannel(25, false, kPassword);
  // 2023-11-14 22:13:20 UTC was a Tuesday.
  const std::string mail = mailMessage(c, {drop()}, 1'700'000'000'000);
  EXPECT_EQ(mail.rfind("Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n", 0), 0u) << mail.substr(0, 60);
  const std::regex id(R"(\r\nMessage-ID: <[0-9]+\.[0-9a-f]{16}@example\.com>\r\n)");
  EXPECT_TRUE(std::regex_search(mail, id)) << mail.substr(0, 200);
  EXPECT_NE(mailMessage(c, {drop()}, 1'700'000'000'000).substr(0, 120), mail.substr(0, 120));  // each its own id
  const std::pair<std::int64_t, const char*> dates[] = {{0, "Thu, 01 Jan 1970 00:00:00 +0000"},
                                                        {951'782'400'000, "Tue, 29 Feb 2000 00:00:00 +0000"},
                                                        {1'735'689'599'000, "Tue, 31 Dec 2024 23:59:59 +0000"}};
  for (const auto& [ms, text] : dates) EXPECT_EQ(mailDate(ms), text);
}

}  // namespace
}  // namespace quorvane
