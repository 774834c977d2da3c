#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "alerts/alert_sender.h"
#include "cli/web_board.h"
#include "cli/web_snapshot.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_status.h"

namespace quorvane {

// The monitor's state and running figures as the web view shows them: what
// the engine reports, the interval, and the alert channels' outboxes.
WebStatus webStatusOf(const MonitorStatus& status, int intervalMinutes, const std::vector<ChannelStatus>& channels);

// What the monitor's thread does for the web view. It is the list's view, so
// it hears which rows change; published, it copies the blocks of rows that
// changed onto a new snapshot that shares every other block with the one
// before, and publishes nothing when nothing shown changed. So the thread that
// keeps the pace spends on the web view what changed, not the list's length.
class WebFeed final : public ListRowsView {
 public:
  WebFeed(WebBoard& board, ListRows& rows);
  ~WebFeed() override;
  WebFeed(const WebFeed&) = delete;
  WebFeed& operator=(const WebFeed&) = delete;

  void publish(const WebStatus& status);

  void rowsAboutToBeReplaced() override {}
  void rowsReplaced() override { changedFrom(0); }
  void rowsAboutToBeAppended(int first, int) override { changedFrom(first); }
  void rowsAppended() override {}
  // The rows after the first removed move up: their 序号 changes.
  void rowsAboutToBeRemoved(int first, int) override { changedFrom(first); }
  void rowsRemoved() override {}
  void rowChanged(int row) override;

 private:
  void changedFrom(int row);
  std::shared_ptr<const WebRows::Block> blockOf(std::size_t b) const;

  WebBoard& m_board;
  ListRows& m_rows;
  std::shared_ptr<const WebSnapshot> m_last;  // nothing until the first publish
  std::vector<std::size_t> m_changed;         // blocks with a changed row, each once
  std::vector<bool> m_isChanged;              // by block
  std::size_t m_changedFrom = 0;              // every block from this row's on changed
};

}  // namespace quorvane
