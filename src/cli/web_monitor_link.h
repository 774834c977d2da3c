#pragma once

#include <filesystem>
#include <memory>

#include "cli/web_feed.h"
#include "cli/web_view.h"
#include "history/history_journal.h"

namespace quorvane {

class AlertCenter;
class TerminalServices;

// `quorvane-cli monitor --listen`: the web view beside the monitor. It starts
// the view (saying where, or why it could not, once: monitoring goes on
// either way), hears each check and drop on their way to the history, looks
// at the monitor's figures a few times a second on the monitor's thread, and
// publishes them with the list. Made after the history's writer is the list's
// journal; gone before the writer.
class WebMonitorLink : private HistoryJournal {
 public:
  WebMonitorLink(TerminalServices& out, const WebViewOptions& options, const std::filesystem::path& historyFile,
                 const AlertCenter& alerts);
  ~WebMonitorLink() override;
  WebMonitorLink(const WebMonitorLink&) = delete;
  WebMonitorLink& operator=(const WebMonitorLink&) = delete;

 private:
  void tick();
  void listChanged(ListChange change) override;
  void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) override;
  void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) override;
  void settingChanged(std::string name, std::string value) override;

  TerminalServices& m_out;
  const AlertCenter& m_alerts;
  std::unique_ptr<WebView> m_view;
  HistoryJournal* m_inner = nullptr;
  WebMonitorFacts m_facts;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  bool m_wasUnderWay = false;
  int m_lastPass = 0;
  int m_lastElapsed = -1;
  int m_ticks = 0;
};

}  // namespace quorvane
