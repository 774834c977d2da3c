#include "cli/cli_monitor.h"

#include <memory>
#include <optional>
#include <set>

#include "alerts/alert_center.h"
#include "alerts/alert_settings.h"
#include "alerts/day_summary.h"
#include "cli/cli_folder.h"
#include "cli/cli_loop.h"
#include "cli/terminal_text.h"
#include "cli/web_monitor_link.h"
#include "cli/web_tokens.h"
#include "core/clock.h"
#include "core/settings.h"
#include "core/shutdown.h"
#include "core/user_folders.h"
#include "history/history_days.h"
#include "history/history_writer.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_engine.h"
#include "monitor/monitor_settings.h"
#include "monitor/pass_events.h"
#include "monitor/worker_search.h"
#include "query/wait.h"
#include "update/startup_parameters.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::minutes kMinute{1};
constexpr std::chrono::seconds kAlertsEvery{1};

// What the engine tells, on the command line: the status line, the events to
// the log and the alert channels, the countdown on the loop, the hold kept.
class CliMonitor final : public MonitorObserver {
 public:
  CliMonitor(TerminalOutput& out, Notifier& notifiers, HistoryJournal& journal, CliLoop& loop)
      : m_out(out), m_notifiers(notifiers), m_journal(journal), m_loop(loop) {}
  void attach(MonitorEngine& engine) { m_engine = &engine; }

  void statusChanged(const MonitorStatus& status) override { m_out.status(status.line); }
  void told(const Event& event) override { m_notifiers.notify(event); }
  void countdownRunning(bool running) override {
    if (m_countdown) m_loop.cancel(*m_countdown);
    m_countdown.reset();
    if (running && m_engine) m_countdown = m_loop.every(kMinute, [this] { m_engine->minuteTick(); });
  }
  void holdChanged(std::optional<EpochMs> since) override {
    m_journal.settingChanged(std::string(settingEntry(Setting::HeldSince).key), keptText(since.value_or(0)));
  }

 private:
  TerminalOutput& m_out;
  Notifier& m_notifiers;
  HistoryJournal& m_journal;
  CliLoop& m_loop;
  MonitorEngine* m_engine = nullptr;
  std::optional<Scheduler::TimerId> m_countdown;
};

// The figures of the day's summary: the list's, and the day's from the history.
class DaySummary final : public SummarySource {
 public:
  DaySummary(const ListRows& rows, HistoryWriter& writer) : m_rows(rows), m_writer(writer) {}
  SummaryFigures summaryFigures(std::chrono::system_clock::time_point now) override {
    return daySummary(m_rows, m_writer.listDays(localDay(toEpochMs(now))), now);
  }

 private:
  const ListRows& m_rows;
  HistoryWriter& m_writer;
};

// Says in the log when the history's writing begins to fail and when it works
// again, once each; `seen` is what was said so far.
void tellHistoryTrouble(TerminalOutput& out, const HistoryWriter& writer, HistoryTrouble& seen) {
  const HistoryTrouble now = writer.trouble();
  const bool began = now.begun > seen.begun, ended = now.ended > seen.ended;
  const bool json = out.style() == OutputStyle::Json;
  if (began) {
    out.say(json ? jsonLine({{"time", logTime()}, {"history", "failing"}, {"why", now.why}})
                 : logTime() + " 收录记录写不进去（" + now.why + "），程序会自动重试，没写进去的先留着");
  }
  if (ended && !now.failing) {
    out.say(json ? jsonLine({{"time", logTime()}, {"history", "written"}})
                 : logTime() + " 收录记录又能写入了，没写进去的已经补上");
  }
  if (began || ended) seen = now;
}

// What the web view tells about its token file, in the monitor's log.
class WebTokenTold final : public WebTokenLog {
 public:
  explicit WebTokenTold(TerminalOutput& out) : m_out(out) {}
  void tokenFileTold(const std::string& text, bool problem) override {
    m_out.messageBox(text, problem ? kProblemWarns : 0, "网页查看");
  }

 private:
  TerminalOutput& m_out;
};

// The web view (--listen), started before anything else waits, so a supervisor
// sees the monitor at once; its pages say the monitor is starting until the
// engine publishes. Says where it listens, or why it cannot (once: monitoring
// goes on either way). Nothing when it cannot listen.
std::unique_ptr<WebView> startWebView(TerminalOutput& out, WebViewOptions options, const fs::path& historyFile,
                                      WebTokenLog& log) {
  options.log = &log;
  auto view = std::make_unique<WebView>(options, userDataFolder(), historyFile);
  std::string problem;
  if (!view->start(&problem)) {
    out.messageBox(problem + "。监测照常进行。", kProblemWarns, "网页查看");
    return nullptr;
  }
  out.say("网页查看：" + view->address() + "/（用 quorvane-cli web token new 名字 生成带令牌的链接）");
  if (view->plainBeyondLoopback()) {
    out.messageBox("注意：网页查看没有加密（HTTP），在 " + options.listen.host +
                       " 上对其他电脑开放，同一网络里的人可能看到访问令牌和列表。"
                       "请加上 --tls-cert 证书文件 --tls-key 私钥文件 改用 HTTPS，或只在本机（127.0.0.1）提供。",
                   kProblemWarns, "网页查看");
  }
  return view;
}

// The parameters first, read again every minute while none can be had. Nothing
// when checks may go on, else the exit code.
std::optional<int> waitForParameters(TerminalOutput& out) {
  for (;;) {
    // Asked to end before it began: a clean end, nothing to tell.
    if (shutdownRequested()) return 0;
    const std::optional<int> refused = parametersRefuse(out);
    if (!refused) return std::nullopt;
    if (*refused != kExitNoService) return refused;
    if (shutdownRequested()) return 0;
    out.status(" 暂时连不上服务器，一分钟后再试");
    const auto wait = std::chrono::microseconds(shortenedWait(std::int64_t{kParameterRetryMs} * 1000));
    if (!sleepUnlessShutdown(wait)) return 0;
  }
}

}  // namespace

int runMonitor(TerminalOutput& out, int intervalMinutes, const std::optional<WebViewOptions>& web) {
  int exitCode = kExitFailed;
  ListLoader loader;
  std::optional<Folder> f = openFolder(out, true, std::string(kCliName) + " monitor", exitCode, &loader);
  if (!f) return exitCode;
  const MonitorSettings kept = monitorSettingsFrom(f->opened.list.settings);
  ListRows rows;
  rows.setReference(kept.referenceItem);
  rows.restore(std::move(f->opened.list), &loader);
  if (rows.count() == 0) {
    out.messageBox("列表里还没有宝贝：先用 quorvane-cli import 文件 导入宝贝全称。", kProblemWarns, "提示");
    return kExitFailed;
  }
  const fs::path historyFile = f->opened.file;
  WebTokenTold webLog(out);
  const std::unique_ptr<WebView> webView = web ? startWebView(out, *web, historyFile, webLog) : nullptr;
  if (const std::optional<int> refused = waitForParameters(out)) return *refused;

  HistoryWriter writer(std::move(f->opened.store));
  rows.setJournal(&writer);
  NotifierList notifiers;
  TerminalNotifier log(out);
  notifiers.addNotifier(&log);
  // The alert channels of alerts.ini, as the window sends them; a section that
  // cannot be used is named and skipped. An edited alerts.ini is read again by itself.
  AlertCenter alerts(historyFile, alertsIniPath());
  for (const std::string& problem : alerts.settingsProblems()) out.messageBox(problem, kProblemWarns, "提醒设置");
  notifiers.addNotifier(&alerts);
  DaySummary summary(rows, writer);

  CliLoop loop;
  WorkerSearch search(loop);
  CliMonitor observer(out, notifiers, writer, loop);
  MonitorEngine engine(rows, search, loop, observer);
  observer.attach(engine);
  const int interval = intervalMinutes != 0 ? intervalMinutes : kept.intervalMinutes;
  engine.setInterval(interval);
  engine.setCheckAll(kept.checkAll);
  engine.restoreHold(kept.heldSince);
  writer.settingChanged(std::string(settingEntry(Setting::Interval).key), keptText(interval));
  writer.settingChanged(std::string(settingEntry(Setting::Monitoring).key), "1");

  // The outbox's trouble (when it begins and ends), rows set aside and alerts.ini read again go to the log.
  std::set<std::string> toldStopped;
  const auto tickAlerts = [&] {
    alerts.tick(clockNow(), summary);
    for (const std::string& line : alerts.takeLog()) out.messageBox(line, 0, "提醒");
    for (const ChannelStatus& c : alerts.statuses()) {
      if (!c.stopped) toldStopped.erase(c.name);
      if (c.stopped && toldStopped.insert(c.name).second) {
        out.messageBox("提醒渠道“" + c.name + "”停了：" + *c.stopped, kProblemWarns, "提醒设置");
      }
    }
  };
  loop.runAt(loop.now() + std::chrono::seconds(1), tickAlerts);
  loop.every(kAlertsEvery, tickAlerts);
  // The history's trouble told as it begins and ends; the list written whole when writes had to go.
  HistoryTrouble toldTrouble;
  loop.every(std::chrono::seconds(1), [&] {
    tellHistoryTrouble(out, writer, toldTrouble);
    if (writer.takeListWanted()) writer.rewriteList(rows.snapshot());
  });
  // The web view serves on threads of its own; the loop hands it the list and the engine's status.
  std::optional<WebMonitorLink> webLink;
  if (webView) webLink.emplace(*webView, alerts, rows, engine, loop);
  engine.start();
  loop.run();

  engine.shutdown();
  notifiers.removeNotifier(&alerts);
  if (const std::string lost = alerts.close(); !lost.empty()) out.messageBox(lost, kProblemWarns, "提醒");
  for (const std::string& line : alerts.takeLog()) out.messageBox(line, 0, "提醒");
  rows.setJournal(nullptr);
  // Every check that came in is written before the end (tried once more now if writing failed);
  // what is half-fetched is dropped.
  if (writer.takeListWanted() || writer.trouble().letGo) writer.rewriteList(rows.snapshot());
  writer.flush();
  tellHistoryTrouble(out, writer, toldTrouble);
  const HistoryTrouble trouble = writer.trouble();
  if (trouble.failing || trouble.damaged) {
    out.messageBox("收录记录没有写完：" + trouble.why, kProblemWarns, "提示");
    return kExitFailed;
  }
  return 0;
}

}  // namespace quorvane
