#include "cli/web_monitor_link.h"

#include "alerts/alert_center.h"
#include "cli/terminal_services.h"
#include "core/clock.h"
#include "core/user_folders.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_cycle.h"

namespace quorvane {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(250);
constexpr int kChannelsEveryTicks = 20;  // the outbox's figures every 5 s

}  // namespace

WebMonitorLink::WebMonitorLink(TerminalServices& out, const WebViewOptions& options,
                               const std::filesystem::path& historyFile, const AlertCenter& alerts)
    : m_out(out), m_alerts(alerts) {
  m_view = std::make_unique<WebView>(options, userDataFolder(), historyFile);
  std::string problem;
  if (!m_view->start(&problem)) {
    out.messageBox(problem + "。监测照常进行。", kMbExclamation, "网页查看");
    m_view.reset();
    return;
  }
  out.say("网页查看：" + m_view->address() + "/（用 quorvane-cli web token new 名字 生成带令牌的链接）");
  if (m_view->plainBeyondLoopback()) {
    out.messageBox("注意：网页查看没有加密（HTTP），在 " + options.listen.host +
                       " 上对其他电脑开放，同一网络里的人可能看到访问令牌和列表。"
                       "请加上 --tls-cert 证书文件 --tls-key 私钥文件 改用 HTTPS，或只在本机（127.0.0.1）提供。",
                   kMbExclamation, "网页查看");
  }
  ListRows& rows = listRows();
  m_inner = rows.journal();
  rows.setJournal(this);
  tick();
}

WebMonitorLink::~WebMonitorLink() {
  *m_alive = false;
  if (listRows().journal() == this) listRows().setJournal(m_inner);
  if (m_view) m_view->stop();
}

void WebMonitorLink::tick() {
  const MonitorFigures& f = monitorFigures();
  const EpochMs now = toEpochMs(clockNow());
  const bool on = f.MonitorState == kRunning;
  const bool underWay = monitorPassUnderWay();
  const int pass = f.PassCount;
  if (underWay && (!m_wasUnderWay || pass != m_lastPass)) m_facts.passStarted(pass, now);
  if (!underWay && m_wasUnderWay) m_facts.passEnded(now);
  // The next pass is due when the minutes counted since the last one reach the interval.
  const int elapsed = f.ElapsedMinutes;
  if (!on || underWay) {
    m_facts.nextPassDue(std::nullopt);
    m_lastElapsed = -1;
  } else if (elapsed != m_lastElapsed || m_wasUnderWay) {
    m_facts.nextPassDue(now + static_cast<EpochMs>(f.IntervalMinutes - elapsed) * 60'000);
    m_lastElapsed = elapsed;
  }
  m_wasUnderWay = underWay;
  m_lastPass = pass;
  m_facts.monitoring(on, f.IntervalMinutes);
  if (m_ticks++ % kChannelsEveryTicks == 0) m_facts.channels(m_alerts.statuses());
  publishWebView(m_view->board(), listRows(), m_facts.status());
  m_out.runLater(kLookEvery, [this, alive = std::weak_ptr<bool>(m_alive)] {
    if (const auto still = alive.lock(); still && *still) tick();
  });
}

void WebMonitorLink::listChanged(ListChange change) {
  if (m_inner) m_inner->listChanged(std::move(change));
}

void WebMonitorLink::checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) {
  m_facts.checked(static_cast<AnswerClass>(check.answer));
  if (m_inner) m_inner->checkRecorded(std::move(check), std::move(after), std::move(shown));
}

void WebMonitorLink::dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) {
  m_facts.dropped(1);
  if (m_inner) m_inner->dropConfirmed(item, checkAt, std::move(after), std::move(shown));
}

void WebMonitorLink::settingChanged(std::string name, std::string value) {
  if (m_inner) m_inner->settingChanged(std::move(name), std::move(value));
}

}  // namespace quorvane
