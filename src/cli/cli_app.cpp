#include "cli/cli_app.h"

#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/cli_commands.h"
#include "cli/cli_monitor.h"
#include "cli/terminal_output.h"
#include "cli/terminal_text.h"
#include "cli/web_commands.h"
#include "core/settings.h"
#include "core/shutdown.h"
#include "core/version.h"
#include "core/workers.h"
#include "query/wait.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

// SIGTERM and SIGINT end the program through its shutdown flag, taken on a
// thread of their own: every wait looks at the flag, so the monitor ends within
// a second and writes what it has. The thread is woken and joined at the end,
// before the flag's state goes away.
//
// SIGHUP ends it the same way when it runs under a terminal: the terminal has
// gone, and a monitor left behind would go on alone with nowhere to write. One
// started with SIGHUP ignored (nohup, or a service manager that asks for it)
// was asked to outlive its terminal, so it keeps ignoring it.
//
// SIGPIPE is ignored: a reader that goes away (`monitor | head -1`) is seen by
// the writer (writeOut), which then ends the program cleanly, not by a signal.
class SignalWatcher {
 public:
  SignalWatcher() {
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&m_signals);
    for (int s : {SIGTERM, SIGINT}) sigaddset(&m_signals, s);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&m_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);  // before any other thread starts: they inherit it
    m_thread = std::thread([signals = m_signals] {
      int signal = 0;
      sigwait(&signals, &signal);
      requestShutdown();
    });
  }
  ~SignalWatcher() {
    pthread_kill(m_thread.native_handle(), SIGTERM);  // pending for it when it has not had one yet
    m_thread.join();
  }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  sigset_t m_signals;
  std::thread m_thread;
};

void (*g_startedHook)() = nullptr;

bool wantsEnglish(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--english") return true;
  }
  const char* lang = std::getenv("LANG");
  return lang && std::string_view(lang).starts_with("en");
}

}  // namespace

void setCliStartedHookForTesting(void (*hook)()) { g_startedHook = hook; }

void setCliTimeScaleForTesting(int divisor) {
  setWaitHookForTesting([divisor = std::max(1, divisor)](std::int64_t us) { return us / divisor; });
}

int runCli(int argc, char** argv) {
  // First of all, so that a SIGTERM however early ends the program through its
  // shutdown flag, never by the signal's default (status 143).
  SignalWatcher signals;
  if (g_startedHook) g_startedHook();
  const bool english = wantsEnglish(argc, argv);
  const auto say = [english](const char* zh, const char* en) { return std::string(english ? en : zh); };

  CLI::App app{say("Quorvane 命令行：查询宝贝是否被美丽说的宝贝搜索收录，自动监测，导出结果，发送提醒。",
                   "Quorvane command line: checks whether the site's goods search finds each item by its full "
                   "title, monitors the list, exports it and sends alerts."),
               "quorvane-cli"};
  app.set_version_flag("--version", std::string(kVersionText));
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", say("显示帮助", "Show this help"));
  bool json = false;
  app.add_flag("--json", json, say("以 JSON 输出（每行一个对象）", "Write JSON (one object a line)"));
  bool englishFlag = false;  // read before parsing (wantsEnglish); named here so --help lists it
  app.add_flag("--english", englishFlag, say("用英文显示帮助", "Show the help in English"));

  std::vector<std::string> titles;
  CLI::App* check = app.add_subcommand(
      "check", say("查询宝贝全称：全部已收录时退出码 0，有未收录时 1，有查询失败时 2，服务暂停或没有参数时 3",
                   "Check titles: exit 0 when all are indexed, 1 when any is not, 2 when a check failed, 3 when the "
                   "service is suspended or no parameters can be had"));
  check->add_option("titles", titles, say("宝贝全称（可以写多个）", "Full titles (one or more)"))->required();

  std::string file;
  CLI::App* import = app.add_subcommand(
      "import", say("导入宝贝全称文件（一行一个），替换列表，和窗口程序的规则一样",
                    "Import a title file (one title a line), replacing the list, by the window's rules"));
  import->add_option("file", file, say("宝贝全称文件", "Title file"))->required();

  CLI::App* list = app.add_subcommand("list", say("显示列表和每个宝贝的结果", "Show the list and each item's result"));

  std::string csv;
  CLI::App* exportCsv = app.add_subcommand(
      "export", say("把列表和收录记录导出成 CSV 文件", "Export the list and its figures as a CSV file"));
  exportCsv->add_option("file", csv, say("CSV 文件", "CSV file"))->required();

  std::string title;
  CLI::App* history = app.add_subcommand("history", say("显示一个宝贝的收录记录", "Show the history of one item"));
  history->add_option("title", title, say("宝贝全称", "Full title"))->required();

  int interval = 0;
  CLI::App* monitor = app.add_subcommand(
      "monitor", say("自动监测列表（每秒查一个宝贝），记录结果并发送提醒，直到收到 SIGTERM 或 Ctrl+C",
                     "Monitor the list (one search a second), record the results and send alerts until SIGTERM "
                     "or Ctrl+C"));
  const SettingEntry& intervalEntry = settingEntry(Setting::Interval);
  monitor->add_option("--interval", interval, say(std::string(intervalEntry.help).c_str(), "Interval in minutes"))
      ->check(CLI::Range(intervalEntry.min, intervalEntry.max));
  WebMonitorFlags webFlags;
  addWebMonitorFlags(*monitor, webFlags, say);

  std::string name;
  std::string value;
  std::string settingNames;
  for (const SettingEntry& s : kSettings) {
    if (s.cliSets) settingNames += "\n  " + std::string(s.cliName) + "：" + std::string(s.help);
  }
  CLI::App* settings = app.add_subcommand(
      "settings",
      say("显示设置；写上名字和值就修改它：", "Show the settings; with a name and a value, set one:") + settingNames);
  settings->add_option("name", name, say("设置的名字", "Setting name"));
  settings->add_option("value", value, say("新的值", "New value"));

  WebTokenCommands webTokens;
  addWebTokenCommands(app, webTokens, say);

  CLI11_PARSE(app, argc, argv);

  webGlobalInit();  // before any worker fetches
  const OutputStyle style = json                    ? OutputStyle::Json
                            : isatty(STDOUT_FILENO) ? OutputStyle::Terminal
                                                    : OutputStyle::Lines;
  auto* out = new TerminalOutput(style);  // never freed: a late worker may still speak

  int code = kExitFailed;
  try {
    if (*check) code = runCheck(*out, titles);
    if (*import) code = runImport(*out, file);
    if (*list) code = runList(*out);
    if (*exportCsv) code = runExport(*out, csv);
    if (*history) code = runHistory(*out, title);
    if (*monitor) code = runMonitor(*out, interval, webViewOptionsOf(webFlags));
    if (webTokens.chosen()) code = runWebTokenCommand(*out, webTokens);
    if (*settings) {
      if (!name.empty() && value.empty()) {
        writeOut(stderr, "", say("设置 ", "Setting ") + name + say(" 需要一个值", " needs a value"));
        return kExitFailed;
      }
      code = runSettings(*out, name, value);
    }
  } catch (const std::exception& e) {
    // Whatever a command did not foresee (a history that fails while it is
    // read, a file that vanishes) ends it with a message and its status, never an abort.
    out->messageBox(std::string("命令没能完成：") + e.what(), kProblemWarns, "提示");
    code = kExitFailed;
  }
  requestShutdown();
  // A fetch still under way gives up within moments; the process does not wait for it past that.
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (runningWorkers() > 0 && std::chrono::steady_clock::now() < giveUpAt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (runningWorkers() > 0) {
    std::fflush(stdout);
    std::_Exit(code);
  }
  return code;
}

}  // namespace quorvane
