#pragma once

#include "cli/terminal_output.h"

namespace quorvane {

// `quorvane-cli monitor`: the monitor engine on the command line's loop, with
// the real search, the history writer and the alert channels of alerts.ini,
// until SIGTERM or Ctrl+C. intervalMinutes 0: the kept interval.
int runMonitor(TerminalOutput& out, int intervalMinutes);

}  // namespace quorvane
