#pragma once

#include <optional>

#include "cli/terminal_output.h"
#include "cli/web_view.h"

namespace quorvane {

// `quorvane-cli monitor`: the monitor engine on the command line's loop, with
// the real search, the history writer and the alert channels of alerts.ini,
// until SIGTERM or Ctrl+C. intervalMinutes 0: the kept interval. web: the
// read-only web view beside it (--listen).
int runMonitor(TerminalOutput& out, int intervalMinutes, const std::optional<WebViewOptions>& web = std::nullopt);

}  // namespace quorvane
