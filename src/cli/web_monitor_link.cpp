#include "cli/web_monitor_link.h"

#include "alerts/alert_center.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_engine.h"

namespace quorvane {
namespace {

constexpr auto kPublishEvery = std::chrono::milliseconds(250);
constexpr int kChannelsEvery = 20;  // the outboxes' figures every 5 s

}  // namespace

WebMonitorLink::WebMonitorLink(WebView& view, const AlertCenter& alerts, ListRows& rows, const MonitorEngine& engine,
                               CliLoop& loop)
    : m_alerts(alerts), m_rows(rows), m_engine(engine), m_loop(loop), m_view(view) {
  m_feed.emplace(m_view.board(), m_rows);
  publish();
  m_timer = m_loop.every(kPublishEvery, [this] { publish(); });
}

WebMonitorLink::~WebMonitorLink() {
  if (m_timer) m_loop.cancel(*m_timer);
  m_feed.reset();
}

void WebMonitorLink::publish() {
  if (m_published++ % kChannelsEvery == 0) m_channels = m_alerts.statuses();
  const WebStatus status = webStatusOf(m_engine.status(), m_engine.figures().IntervalMinutes, m_channels);
  m_feed->publish(status);
}

}  // namespace quorvane
