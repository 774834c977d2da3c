#pragma once

#include <optional>
#include <vector>

#include "alerts/alert_sender.h"
#include "cli/cli_loop.h"
#include "cli/web_feed.h"
#include "cli/web_view.h"

namespace quorvane {

class AlertCenter;
class ListRows;
class MonitorEngine;

// `quorvane-cli monitor --listen`: the web view beside the monitor engine. On
// the engine's loop a few times a second it publishes what changed of the
// list and the engine's status to the view (web_feed.h; the view was started
// before, while the monitor read its parameters). It is the list's view while
// it lives. Made after the engine; gone before it.
class WebMonitorLink {
 public:
  WebMonitorLink(WebView& view, const AlertCenter& alerts, ListRows& rows, const MonitorEngine& engine, CliLoop& loop);
  ~WebMonitorLink();
  WebMonitorLink(const WebMonitorLink&) = delete;
  WebMonitorLink& operator=(const WebMonitorLink&) = delete;

 private:
  void publish();

  const AlertCenter& m_alerts;
  ListRows& m_rows;
  const MonitorEngine& m_engine;
  CliLoop& m_loop;
  WebView& m_view;
  std::optional<WebFeed> m_feed;
  std::optional<Scheduler::TimerId> m_timer;
  int m_published = 0;
  std::vector<ChannelStatus> m_channels;
};

}  // namespace quorvane
