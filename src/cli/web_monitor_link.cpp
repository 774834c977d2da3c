#include "cli/web_monitor_link.h"

#include "alerts/alert_center.h"
#include "cli/terminal_output.h"
#include "core/user_folders.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_engine.h"

namespace quorvane {
namespace {

constexpr auto kPublishEvery = std::chrono::milliseconds(250);
constexpr int kChannelsEvery = 20;  // the outboxes' figures every 5 s

}  // namespace

WebMonitorLink::WebMonitorLink(TerminalOutput& out, const WebViewOptions& options,
                               const std::filesystem::path& historyFile, const AlertCenter& alerts, ListRows& rows,
                               const MonitorEngine& engine, CliLoop& loop)
    : m_alerts(alerts), m_rows(rows), m_engine(engine), m_loop(loop) {
  m_view = std::make_unique<WebView>(options, userDataFolder(), historyFile);
  std::string problem;
  if (!m_view->start(&problem)) {
    out.messageBox(problem + "。监测照常进行。", kProblemWarns, "网页查看");
    m_view.reset();
    return;
  }
  out.say("网页查看：" + m_view->address() + "/（用 quorvane-cli web token new 名字 生成带令牌的链接）");
  if (m_view->plainBeyondLoopback()) {
    out.messageBox("注意：网页查看没有加密（HTTP），在 " + options.listen.host +
                       " 上对其他电脑开放，同一网络里的人可能看到访问令牌和列表。"
                       "请加上 --tls-cert 证书文件 --tls-key 私钥文件 改用 HTTPS，或只在本机（127.0.0.1）提供。",
                   kProblemWarns, "网页查看");
  }
  m_feed.emplace(m_view->board(), m_rows);
  publish();
  m_timer = m_loop.every(kPublishEvery, [this] { publish(); });
}

WebMonitorLink::~WebMonitorLink() {
  if (m_timer) m_loop.cancel(*m_timer);
  m_feed.reset();
  if (m_view) m_view->stop();
}

void WebMonitorLink::publish() {
  if (m_published++ % kChannelsEvery == 0) m_channels = m_alerts.statuses();
  const WebStatus status = webStatusOf(m_engine.status(), m_engine.figures().IntervalMinutes, m_channels);
  m_feed->publish(status);
}

}  // namespace quorvane
