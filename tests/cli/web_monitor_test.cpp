// `quorvane-cli monitor --listen` as a process against the stand-in site: the
// `web token` commands work beside the running monitor and a revocation counts
// at once; idle, slow and oversized clients and a stream of requests leave its
// pace (never faster than a search a second, every item searched) and the
// pages' answers alone; the view answers from the start, while the monitor
// still waits for the site; a port that cannot be bound is said once and the
// monitor goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "support/captured_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "tests/cli/web_client.h"
#include "tests/cli/web_fixture.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::askWith;
using testing::CapturedProcess;
using testing::RawClient;
using testing::WebAsk;
using testing::webGet;

class WebMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ServedList::raiseDescriptorLimit();
    ASSERT_GT(site.start(0), 0);
    std::ofstream titles(folder.file("titles.txt"));
    for (int i = 0; i < kItems; ++i) titles << "连衣裙 第" << i << "款\n";
  }
  std::vector<std::pair<std::string, std::string>> env() {
    return {{"QUORVANE_TEST_SITE", site.baseUrl()},
            {"XDG_DATA_HOME", (folder.path() / "data").string()},
            {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
            {"HOME", folder.path().string()},
            {"LANG", "zh_CN.UTF-8"}};
  }
  std::pair<int, std::string> run(const std::vector<std::string>& args) {
    CapturedProcess p(QUORVANE_CLI_PROBE, args, env(), folder.path());
    const int code = p.wait(30s);
    return {code, p.out() + p.err()};
  }
  std::string tokenOf(const std::string& said) {
    std::smatch m;
    return std::regex_search(said, m, std::regex("qv_[A-Za-z0-9_-]{43}")) ? m.str() : std::string();
  }
  std::vector<double> gapsMs() {
    const auto arrivals = site.searchArrivals();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    return gaps;
  }

  static constexpr int kItems = 8;
  testing::TempFolder folder;
  standin::StandinSite site;
};

// When the stand-in site sees a search depends on how soon its threads and the
// monitor's get the processor: under a sanitizer, with a thousand clients held open
// in this process, that varies by tens of milliseconds. The monitor paces its
// searches from their starts, which the engine's tests check exactly in virtual time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kArrivalJitterMs = 50;
#else
constexpr double kArrivalJitterMs = 10;
#endif

TEST_F(WebMonitor, servesBesideThePassWithoutTouchingItsPaceAndRevokesAtOnce) {
  ASSERT_EQ(run({"import", folder.file("titles.txt").string()}).first, 0);
  auto monitor = std::make_unique<CapturedProcess>(
      QUORVANE_CLI_PROBE, std::vector<std::string>{"monitor", "--listen", "127.0.0.1:0"}, env(), folder.path());
  std::smatch address;
  std::string out;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        out = monitor->out();
        return std::regex_search(out, address, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"));
      },
      20s))
      << monitor->err();
  const std::string base = address.str();
  const int port = std::stoi(address[1]);

  // Made while the monitor holds the data folder, and taken at once.
  const auto made = run({"web", "token", "new", "手机", "--expires", "30"});
  ASSERT_EQ(made.first, 0) << made.second;
  const std::string token = tokenOf(made.second);
  ASSERT_FALSE(token.empty()) << made.second;
  EXPECT_NE(made.second.find(base + "/?token=" + token), std::string::npos) << "the link names where it listens";
  const WebAsk withToken = askWith({"Authorization: Bearer " + token});

  // The hostile clients and a stream of requests for the whole pass.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(port));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, wrong{0};
  std::thread hostile([&] {
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) slow.push_back(std::make_unique<RawClient>(port));
    while (!stop) {
      for (auto& s : slow) s->send("G");
      RawClient big(port);
      big.send("GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'b'));
      std::this_thread::sleep_for(50ms);
    }
  });
  std::thread readers([&] {
    while (!stop) {
      const auto got = webGet(base + "/api/v1/items", withToken);
      ++answered;
      if (got.status != 200 || got.body.find("连衣裙 第0款") == std::string::npos) ++wrong;
      std::this_thread::sleep_for(10ms);
    }
  });
  const bool passDone = testing::waitUntil([&] { return site.searchArrivals().size() >= kItems; }, 40s);
  stop = true;
  readers.join();
  hostile.join();
  ASSERT_TRUE(passDone) << monitor->out() << monitor->err();
  EXPECT_GT(answered.load(), 100);
  EXPECT_EQ(wrong.load(), 0);
  for (double gap : gapsMs()) EXPECT_GE(gap, 1000 - kArrivalJitterMs) << "never faster than a search a second";

  // What the pages show is what the monitor saw.
  const auto summary = webGet(base + "/api/v1/summary", withToken);
  EXPECT_NE(summary.body.find("\"monitoring\":true"), std::string::npos) << summary.body;
  EXPECT_EQ(webGet(base + "/healthz").status, 200);

  const auto revoked = run({"web", "token", "revoke", "手机"});
  EXPECT_EQ(revoked.first, 0) << revoked.second;
  EXPECT_EQ(webGet(base + "/api/v1/items", withToken).status, 401) << "revoked without a restart";
  const auto listed = run({"web", "token", "list"});
  EXPECT_EQ(listed.second.find("手机"), std::string::npos) << listed.second;
  EXPECT_EQ(listed.second.find("qv_"), std::string::npos) << "a token is never shown again";

  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(5s), 0) << monitor->err();
  EXPECT_EQ(monitor->out().find(token), std::string::npos) << "no token in the log";
  EXPECT_EQ(monitor->err().find(token), std::string::npos) << "no token in the log";
}

TEST_F(WebMonitor, theViewAnswersAtOnceAndSaysTheMonitorIsStartingWhileItWaitsForTheSite) {
  ASSERT_EQ(run({"import", folder.file("titles.txt").string()}).first, 0);
  const auto made = run({"web", "token", "new", "手机"});
  ASSERT_EQ(made.first, 0) << made.second;
  const WebAsk withToken = askWith({"Authorization: Bearer " + tokenOf(made.second)});
  // A token file others may read (restored from a copy, say) is mended, and the log says so.
  const auto tokens = folder.path() / "data" / "quorvane" / "web-tokens";
  ASSERT_EQ(::chmod(tokens.c_str(), 0644), 0);

  // The site holds the parameter pages back: the monitor cannot start its checks yet.
  std::atomic<bool> siteAnswers{false};
  site.setBeforeParameterPage([&] { testing::waitUntil([&] { return siteAnswers.load(); }, 30s); });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release{siteAnswers};
  CapturedProcess monitor(QUORVANE_CLI_PROBE, {"monitor", "--listen", "127.0.0.1:0"}, env(), folder.path());
  std::smatch address;
  std::string out;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        out = monitor.out();
        return std::regex_search(out, address, std::regex("http://127\\.0\\.0\\.1:[0-9]+"));
      },
      20s))
      << monitor.err();
  const std::string base = address.str();
  EXPECT_EQ(webGet(base + "/healthz").status, 200) << "a supervisor sees the monitor at once";
  const auto page = webGet(base + "/", withToken);
  EXPECT_NE(page.body.find("id=\"starting\""), std::string::npos) << page.body;
  EXPECT_EQ(webGet(base + "/api/v1/items", withToken).status, 503);
  EXPECT_TRUE(site.searchArrivals().empty()) << "nothing was searched yet";
  EXPECT_NE(monitor.err().find("已改成只有自己能读写（0600）"), std::string::npos) << monitor.err();

  siteAnswers = true;
  EXPECT_TRUE(testing::waitUntil(
      [&] { return webGet(base + "/api/v1/items", withToken).body.find("连衣裙 第0款") != std::string::npos; }, 20s))
      << monitor.out() << monitor.err();
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(5s), 0) << monitor.err();

  // One that others may write lets nobody in, and stays as it is for its owner to look at.
  ASSERT_EQ(::chmod(tokens.c_str(), 0666), 0);
  CapturedProcess again(QUORVANE_CLI_PROBE, {"monitor", "--listen", "127.0.0.1:0"}, env(), folder.path());
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        out = again.out();
        return std::regex_search(out, address, std::regex("http://127\\.0\\.0\\.1:[0-9]+"));
      },
      20s))
      << again.err();
  EXPECT_EQ(webGet(address.str() + "/api/v1/items", withToken).status, 401);
  EXPECT_NE(again.err().find("别的用户也能改（权限 0666）"), std::string::npos) << again.err();
  struct stat st {};
  ASSERT_EQ(::stat(tokens.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "never closed silently as if it were the owner's";
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(5s), 0) << again.err();
}

TEST_F(WebMonitor, aPortThatCannotBeBoundIsSaidOnceAndMonitoringGoesOn) {
  ASSERT_EQ(run({"import", folder.file("titles.txt").string()}).first, 0);
  testing::ServedList taken({"占着端口"});
  ASSERT_TRUE(taken.started);
  CapturedProcess monitor(QUORVANE_CLI_PROBE,
                          {"monitor", "--listen", "127.0.0.1:" + std::to_string(taken.view->port())}, env(),
                          folder.path());
  EXPECT_TRUE(testing::waitUntil([&] { return site.searchArrivals().size() >= 3; }, 20s)) << monitor.err();
  const std::string err = monitor.err();
  const std::string said = "网页查看打不开 127.0.0.1:" + std::to_string(taken.view->port());
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind(said)) << "said once";
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(5s), 0);

  // And the command line refuses what it cannot use before anything starts.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"monitor", "--listen", "70000"},
        std::vector<std::string>{"monitor", "--listen", "8080", "--tls-cert", folder.file("titles.txt").string()},
        std::vector<std::string>{"web", "token", "new", "a\tb"},
        std::vector<std::string>{"web", "token", "revoke", "没有"}}) {
    EXPECT_NE(run(args).first, 0) << args.back();
  }
}

}  // namespace
}  // namespace quorvane
