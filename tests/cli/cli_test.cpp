// quorvane-cli as a process against the stand-in site, with its own data and
// config folders: the checks' output and exit codes, the list's commands on the
// history, the monitor's passes, its end on SIGTERM, and the data folder's lock.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "core/folder_lock.h"
#include "history/history_store.h"
#include "support/loopback_robot.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::CapturedProcess;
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

// An outage of the site's search that lasts two passes, with the monitor
// restarted in between, is held and told once, never taken for drops; when
// the search answers again that is told too, and no item ever dropped.
TEST_F(Cli, anOutageAcrossARestartIsHeldAndNeverToldAsDrops) {
  std::vector<std::string> titles;
  for (int i = 1; i <= 10; ++i) titles.push_back("稳的" + std::to_string(i));
  ASSERT_EQ(run({"import", titleFile(titles)}).code, 0);
  ASSERT_EQ(run({"settings", "interval", "5"}).code, 0);
  const auto waitFor = [](CapturedProcess& p, const std::string& text, int times = 1) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    const auto count = [&] {
      const std::string out = p.out();
      int n = 0;
      for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
      return n;
    };
    while (count() < times && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return count() >= times;
  };
  const std::string passEnded = "正在监测->距下次查询还有: 5 Min";
  const std::string held = "本轮结果暂不作数";

  auto first = start({"monitor"}, 60);  // a minute is a second
  ASSERT_TRUE(waitFor(*first, passEnded)) << first->out() << first->err();
  site.setSearchTrouble(standin::SearchTrouble::NothingFound);
  ASSERT_TRUE(waitFor(*first, held)) << first->out() << first->err();
  ASSERT_TRUE(waitFor(*first, passEnded, 2)) << first->out();
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait(5s), 0) << first->err();

  auto second = start({"monitor"}, 60);
  ASSERT_TRUE(waitFor(*second, passEnded)) << second->out() << second->err();
  site.setSearchTrouble(standin::SearchTrouble::None);
  ASSERT_TRUE(waitFor(*second, "恢复正常")) << second->out() << second->err();
  ASSERT_TRUE(waitFor(*second, passEnded, 2)) << second->out();
  second->signal(SIGTERM);
  ASSERT_EQ(second->wait(5s), 0) << second->err();

  const std::string out = first->out() + second->out();
  EXPECT_EQ(out.find("掉收录 "), std::string::npos) << out;
  EXPECT_EQ(out.find("重新收录"), std::string::npos) << out;
  const std::string told = "查询受阻：";
  const auto toldHeld = out.find(told + "这一轮超过一半");
  ASSERT_NE(toldHeld, std::string::npos) << out;
  EXPECT_EQ(toldHeld, out.rfind(told + "这一轮超过一半")) << "one warning for the whole outage: " << out;
  const StoredList list = HistoryStore(dataFolder() / "history.db").loadList();
  ASSERT_EQ(list.rows.size(), 10u);
  for (const StoredRow& r : list.rows) {
    EXPECT_EQ(r.item.drops, 0) << r.item.title;
    EXPECT_EQ(r.shown.state, 1) << r.item.title << " is 已收录 again";
  }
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

// A lock file the program did not make turns every command away, the reading
// ones too, with status 4, what is wrong and how to mend it, before anything
// of the folder is read or written.
TEST_F(Cli, aLockFileThatCannotBeUsedStopsEveryCommandWithStatus4) {
  constexpr uid_t kNobody = 65534;
  const std::string titles = titleFile({"甲款"});
  ::chmod(titles.c_str(), 0644);
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool asNobody;
    const char* told;
  } cases[] = {
      {"dangling symlink", [](const auto& f) { std::filesystem::create_symlink(f.parent_path() / "gone", f); }, false,
       "符号链接"},
      {"mode 000",
       [](const auto& f) {
         std::ofstream(f) << "";
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
         ::chmod(f.c_str(), 0);
       },
       true, "权限 000"},
      {"owned by root after a sudo run",
       [](const auto& f) {
         std::ofstream(f) << "1 quorvane-cli monitor\n";
         ::chmod(f.c_str(), 0600);
       },
       true, "root"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", titles}, {"list"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + args[0]);
      std::filesystem::remove_all(folder.path() / "data");
      std::filesystem::create_directories(dataFolder());
      const auto lockFile = dataFolder() / FolderLock::kFileName;
      c.make(lockFile);
      const Run r = c.asNobody ? finish(startAs(kNobody, args)) : run(args);
      EXPECT_EQ(r.code, 4) << r.err;
      EXPECT_NE(r.err.find(lockFile.string()), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dataFolder() / "history.db")) << "it did not carry on";
    }
  }
}

// Text that is not UTF-8 never aborts the JSON output: a GBK title given on
// the command line, a title folder kept from an import, a title in the history.
TEST_F(Cli, jsonOutputReplacesWhatIsNotUtf8InsteadOfAborting) {
  const std::string gbk = "\xC1\xAC\xD2\xC2\xC8\xB9";  // 连衣裙 in GBK
  const auto eachLine = [](const std::string& out) {
    std::vector<nlohmann::json> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      values.push_back(nlohmann::json::parse(line, nullptr, false));
      EXPECT_FALSE(values.back().is_discarded()) << line;
    }
    return values;
  };
  const std::string replaced = "\xEF\xBF\xBD";

  const Run check = run({"--json", "check", gbk});
  EXPECT_GE(check.code, 0) << "not ended by a signal: " << check.err;
  const std::vector<nlohmann::json> checked = eachLine(check.out);
  ASSERT_EQ(checked.size(), 1u) << check.out;
  EXPECT_NE(checked[0]["title"].get<std::string>().find(replaced), std::string::npos);

  const auto gbkFolder = folder.path() / gbk;
  std::filesystem::create_directories(gbkFolder);
  std::ofstream(gbkFolder / "titles.txt") << "甲款\r\n乙款\r\n";
  ASSERT_EQ(run({"import", (gbkFolder / "titles.txt").string()}).code, 0);
  const Run settings = run({"--json", "settings"});
  ASSERT_EQ(settings.code, 0) << settings.err;
  EXPECT_NE(settings.out.find(replaced), std::string::npos) << "the kept title folder: " << settings.out;
  eachLine(settings.out);

  {
    SQLite::Database db((dataFolder() / "history.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement rename(db, "UPDATE items SET title = ? WHERE title = '乙款'");
    rename.bind(1, gbk);
    ASSERT_EQ(rename.exec(), 1);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "list"}, {"--json", "history", gbk}, {"list"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const Run r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(replaced), std::string::npos) << r.out;
    if (args[0] == "--json") eachLine(r.out);
  }
}

// A title that holds terminal codes (from a title file made elsewhere) is
// shown with them escaped: it cannot colour or clear the rest of the output.
TEST_F(Cli, controlCharactersInTitlesAreShownEscapedNotObeyed) {
  ASSERT_EQ(run({"import", titleFile({"红色\x1B[31m款",
                                      "CSI\xC2\x9B"
                                      "2J款",
                                      "响铃\a款"})})
                .code,
            0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"--json", "list"}}) {
    SCOPED_TRACE(args[0]);
    const Run r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("红色\\u001b[31m款"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CSI\\u009b2J款"), std::string::npos) << r.out;
  }
  const Run missing = run({"history", "红色\x1B[31m没有"});
  EXPECT_EQ(missing.err.find('\x1B'), std::string::npos) << "messages too: " << missing.err;
}

// `quorvane-cli --json monitor | head -1`: once the reader has gone the monitor
// ends as on SIGTERM, with its history whole, and is not killed by SIGPIPE.
TEST_F(Cli, aMonitorWhoseReaderGoesAwayEndsCleanly) {
  ASSERT_EQ(run({"import", titleFile({"甲款", "乙款", "丙款"})}).code, 0);
  const Run piped = finish(startProgram(
      "/bin/bash",
      // SIGPIPE as a shell leaves it: the test's own process ignores it, and its children would inherit that.
      {"-c", "env --default-signal=PIPE \"$0\" --json monitor | head -1; echo \"monitor=${PIPESTATUS[0]}\" >&2",
       QUORVANE_CLI_PROBE},
      60));
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_NE(piped.err.find("monitor=0"), std::string::npos) << "141 is death by SIGPIPE: " << piped.err;
  EXPECT_FALSE(nlohmann::json::parse(piped.out, nullptr, false).is_discarded()) << piped.out;
  HistoryStore store(dataFolder() / "history.db");
  EXPECT_TRUE(store.quickCheck());
  EXPECT_EQ(store.loadList().rows.size(), 3u);
}

// A hangup is the terminal going away: the monitor ends, everything recorded.
// Started with SIGHUP ignored (nohup), it was asked to outlive the terminal.
TEST_F(Cli, aHangupEndsTheMonitorUnlessItWasStartedUnderNohup) {
  ASSERT_EQ(run({"import", titleFile({"甲款", "乙款"})}).code, 0);
  for (const bool underNohup : {false, true}) {
    SCOPED_TRACE(underNohup ? "nohup" : "terminal");
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (underNohup) ::sigaction(SIGHUP, &ignore, &before);
    auto monitor = start({"monitor"}, 60);
    if (underNohup) ::sigaction(SIGHUP, &before, nullptr);
    const auto wrote = [&](std::size_t beyond) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (monitor->out().size() <= beyond && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      return monitor->out().size() > beyond;
    };
    ASSERT_TRUE(wrote(0)) << monitor->err();
    monitor->signal(SIGHUP);
    if (!underNohup) {
      EXPECT_EQ(monitor->wait(3s), 0) << monitor->err();
      continue;
    }
    EXPECT_TRUE(wrote(monitor->out().size())) << "still at work after the hangup: " << monitor->err();
    EXPECT_EQ(monitor->wait(0ms), -1) << "still running";
    monitor->signal(SIGTERM);
    EXPECT_EQ(monitor->wait(3s), 0) << monitor->err();
  }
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
