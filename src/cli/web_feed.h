#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_sender.h"
#include "cli/web_board.h"
#include "cli/web_snapshot.h"
#include "monitor/list_rows.h"

namespace quorvane {

// The monitor's state and running figures as the web view shows them, kept
// on the monitor's thread by whatever drives the monitor, as things happen.
class WebMonitorFacts {
 public:
  void monitoring(bool on, int intervalMinutes);
  void passStarted(int pass, EpochMs at);
  void passEnded(EpochMs at);
  void nextPassDue(std::optional<EpochMs> at);
  void checked(AnswerClass answer);
  void dropped(int items);
  // The site pushes back: no searches until then; nothing once they go on.
  void paused(std::optional<EpochMs> until);
  // The search cannot be trusted since then, and why; nothing once it can again.
  void held(std::optional<EpochMs> since, std::string why);
  void channels(const std::vector<ChannelStatus>& statuses);

  const WebStatus& status() const { return m_status; }

 private:
  WebStatus m_status;
};

// What the pages show, copied from the monitor's list and its facts onto the
// board: the one thing the monitor's thread does for the web view, a few times
// a second at most.
void publishWebView(WebBoard& board, const ListRows& rows, const WebStatus& status);

}  // namespace quorvane
