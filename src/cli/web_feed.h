#pragma once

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

// What the pages show, copied from the monitor's list and its status onto the
// board: the one thing the monitor's thread does for the web view, a few times
// a second at most.
void publishWebView(WebBoard& board, const ListRows& rows, const WebStatus& status);

}  // namespace quorvane
