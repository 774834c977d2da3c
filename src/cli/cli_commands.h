#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_services.h"
#include "cli/web_view.h"

namespace quorvane {

// What the command line ends with.
enum CliExit : int {
  kExitAllIndexed = 0,
  kExitSomeNotIndexed = 1,  // check: at least one title 未收录 (none failed)
  kExitFailed = 2,          // check: a check failed; other commands: the command failed
  kExitNoService = 3,       // the service is suspended, or no parameters could be had
  kExitFolderInUse = 4,     // another program holds the data folder
};

int runCheck(TerminalServices& out, const std::vector<std::string>& titles);
int runImport(TerminalServices& out, const std::string& file);
int runList(TerminalServices& out);
int runExport(TerminalServices& out, const std::string& file);
int runHistory(TerminalServices& out, const std::string& title);
// intervalMinutes 0: the kept interval. web: the web view beside it (--listen).
int runMonitor(TerminalServices& out, int intervalMinutes, const std::optional<WebViewOptions>& web = std::nullopt);
// No name: every setting; a name and a value: sets it.
int runSettings(TerminalServices& out, const std::string& name, const std::string& value);

}  // namespace quorvane
