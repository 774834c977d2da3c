// quorvane-cli as a process against the stand-in site, with its own data and
// config folders: the checks' output and exit codes, the list's commands on the
// history, the monitor's passes, its end on SIGTERM, and the data folder's lock.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "core/folder_lock.h"
#include "history/history_store.h"
#include "support/loopback_robot.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::Cli;

TEST_F(Cli, checkPrintsALineATitleAndItsExitCodeSaysTheWorst) {
  struct Case {
    const char* scenario;
    std::vector<std::string> titles;
    int code;
    std::vector<std::string> words;  // each line's first field
  } cases[] = {
      {"ready", {"连衣裙 韩版", "唯一款"}, 0, {"已收录", "已收录"}},
      {"ready", {"连衣裙 韩版", "未收录的宝贝"}, 1, {"已收录", "未收录"}},
      {"ready", {"未收录的宝贝", "错误页", "验证码"}, 2, {"未收录", "查询失败", "查询失败"}},
      {"suspended", {"连衣裙 韩版"}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titles.back());
    ASSERT_TRUE(site.setScenario(c.scenario));
    std::vector<std::string> args{"check"};
    args.insert(args.end(), c.titles.begin(), c.titles.end());
    const Run r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> words;
    for (std::string line; std::getline(lines, line);) words.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(words, c.words) << r.out;
    if (c.code == 3) {
      EXPECT_NE(r.err.find("软件已暂停服务"), std::string::npos) << r.err;
    }
  }

  ASSERT_TRUE(site.setScenario("ready"));
  const Run json = run({"--json", "check", "唯一款", "验证码"});
  std::istringstream lines(json.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const auto a = nlohmann::json::parse(first);
  const auto b = nlohmann::json::parse(second);
  EXPECT_EQ(a["state"], "已收录");
  EXPECT_EQ(a["count"], "1");
  EXPECT_EQ(b["answer"], "blocked");
  EXPECT_EQ(json.code, 2);
}

TEST_F(Cli, importListExportAndHistoryWorkOnTheSameHistory) {
  const Run bad = run({"import", folder.file("missing.txt").string()});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("无法读取这个文件"), std::string::npos) << bad.err;

  const Run imported = run({"import", titleFile({"甲款", "未收录乙", "甲款"})});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_NE(imported.out.find("已导入 3 个宝贝全称"), std::string::npos);

  const Run list = run({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("1\t甲款"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("3\t甲款"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("共3个宝贝"), std::string::npos) << list.out;

  const std::string csv = folder.file("out.csv").string();
  const Run exported = run({"export", csv});
  ASSERT_EQ(exported.code, 0) << exported.err;
  std::ifstream in(csv, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("未收录乙"), std::string::npos);

  const Run history = run({"history", "未收录乙"});
  ASSERT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.out.find("收录用时：尚未收录"), std::string::npos) << history.out;
  EXPECT_EQ(run({"history", "没有这个"}).code, 2);

  const Run set = run({"settings", "interval", "4"});
  EXPECT_EQ(set.code, 2) << "out of bounds";
  ASSERT_EQ(run({"settings", "interval", "15"}).code, 0);
  ASSERT_EQ(run({"settings", "reference", "甲款"}).code, 0);
  EXPECT_EQ(run({"settings", "retention", "45"}).code, 2) << "not one of the choices";
  ASSERT_EQ(run({"settings", "retention", "always"}).code, 0);
  const Run shown = run({"settings"});
  EXPECT_NE(shown.out.find("interval\t15"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("reference\t甲款"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("retention\talways"), std::string::npos) << shown.out;
}

// Two passes a few (scaled) minutes apart: the item that drops out is recorded
// and told once, and SIGTERM in the middle of the next pass ends the program
// within a second with the history whole.
TEST_F(Cli, monitorRecordsADropAndEndsCleanlyOnSigterm) {
  // A signing DingTalk robot set up as the window's 提醒设置 writes it; the
  // command line sends the drop there.
  testing::LoopbackRobot robot(testing::LoopbackRobot::DingTalk, "SEC-cli-test");
  // alerts.ini lies beside Config.ini: beside the program, which runs from a writable folder here.
  const auto alertsIni = std::filesystem::path(QUORVANE_CLI_PROBE).parent_path() / "alerts.ini";
  struct RemoveAtEnd {
    std::filesystem::path file;
    ~RemoveAtEnd() { std::filesystem::remove(file); }
  } removeAtEnd{alertsIni};
  std::ofstream(alertsIni) << "[channel.店铺群]\ntype = dingtalk\nurl = " << robot.url()
                           << "\nsecret = SEC-cli-test\nevents = drop\n";
  ASSERT_EQ(run({"import", titleFile({"稳的一", "稳的二", "稳的三", "会掉的甲"})}).code, 0);
  ASSERT_EQ(run({"settings", "interval", "5"}).code, 0);
  const Run shown = run({"settings"});
  EXPECT_NE(shown.out.find("alerts\t店铺群\tdingtalk\tdrop"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("SEC-cli-test"), std::string::npos) << "no secret shown";
  auto monitor = start({"monitor"}, 60);  // a minute is a second
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (monitor->out().find("掉收录 1 个宝贝：会掉的甲") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(monitor->out().find("掉收录 1 个宝贝：会掉的甲"), std::string::npos) << monitor->out() << monitor->err();

  // While it runs, the folder is held: a second writer is refused, a reader reads.
  const Run second = run({"import", titleFile({"别的"})});
  EXPECT_EQ(second.code, 4);
  EXPECT_NE(second.err.find("quorvane-cli monitor"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find(std::to_string(monitor->pid())), std::string::npos) << second.err;
  EXPECT_EQ(run({"list"}).code, 0);

  const auto sent = std::chrono::steady_clock::now() + 20s;
  while (robot.count() == 0 && std::chrono::steady_clock::now() < sent) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(robot.count(), 1u) << "one signed message for the drop: " << monitor->err();
  EXPECT_NE(robot.received()[0].text.find("会掉的甲"), std::string::npos) << robot.received()[0].text;
  EXPECT_TRUE(robot.refusals().empty());

  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(1500ms), 0) << "ends within a second: " << monitor->err();
  const std::string out = monitor->out();
  EXPECT_EQ(out.find("掉收录 1 个宝贝"), out.rfind("掉收录 1 个宝贝")) << "told once: " << out;

  HistoryStore store(dataFolder() / "history.db");
  EXPECT_TRUE(store.quickCheck());
  const StoredList list = store.loadList();
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[3].item.drops, 1);
  EXPECT_EQ(list.rows[0].item.drops, 0);
}

// The window program and the command line share one lock per data folder; a
// holder that was killed leaves nothing behind.
TEST_F(Cli, theFolderLockIsSharedWithTheWindowAndDiesWithItsHolder) {
  {
    std::optional<FolderLock> window = FolderLock::take(dataFolder(), "窗口程序 quorvane");
    ASSERT_TRUE(window.has_value());
    const Run refused = run({"import", titleFile({"甲"})});
    EXPECT_EQ(refused.code, 4);
    EXPECT_NE(refused.err.find("窗口程序 quorvane"), std::string::npos) << refused.err;
  }
  ASSERT_EQ(run({"import", titleFile({"甲"})}).code, 0);
  auto holder = start({"monitor", "--interval", "600"});
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Its first line comes after it took the lock; asking who holds it before that
  // would take the lock for a moment and could turn the monitor away.
  while (holder->out().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(FolderLock::holder(dataFolder()).has_value());
  holder->signal(SIGKILL);
  holder->wait(5s);
  EXPECT_FALSE(FolderLock::holder(dataFolder()).has_value()) << "the system dropped the lock";
  EXPECT_EQ(run({"import", titleFile({"乙"})}).code, 0);
}

// The command line links no Qt at all.
TEST(CliProgram, linksNoQt) {
  const std::string command = std::string("readelf -d ") + QUORVANE_CLI + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  ASSERT_NE(text.find("NEEDED"), std::string::npos) << text;
  EXPECT_EQ(text.find("libQt"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane
