#pragma once

#include <filesystem>
#include <memory>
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
class TerminalOutput;

// `quorvane-cli monitor --listen`: the web view beside the monitor engine. It
// starts the view (saying where, or why it could not, once: monitoring goes on
// either way) and, on the engine's loop a few times a second, publishes what
// changed of the list and the engine's status (web_feed.h). It is the list's
// view while it lives. Made after the engine; gone before it.
class WebMonitorLink {
 public:
  WebMonitorLink(TerminalOutput& out, const WebViewOptions& options, const std::filesystem::path& historyFile,
                 const AlertCenter& alerts, ListRows& rows, const MonitorEngine& engine, CliLoop& loop);
  ~WebMonitorLink();
  WebMonitorLink(const WebMonitorLink&) = delete;
  WebMonitorLink& operator=(const WebMonitorLink&) = delete;

 private:
  void publish();

  const AlertCenter& m_alerts;
  ListRows& m_rows;
  const MonitorEngine& m_engine;
  CliLoop& m_loop;
  std::unique_ptr<WebView> m_view;
  std::optional<WebFeed> m_feed;
  std::optional<Scheduler::TimerId> m_timer;
  int m_published = 0;
  std::vector<ChannelStatus> m_channels;
};

}  // namespace quorvane
