#pragma once

#include <string>
#include <vector>

#include "cli/cli_folder.h"
#include "cli/terminal_output.h"

namespace quorvane {

int runCheck(TerminalOutput& out, const std::vector<std::string>& titles);
int runImport(TerminalOutput& out, const std::string& file);
int runList(TerminalOutput& out);
int runExport(TerminalOutput& out, const std::string& file);
int runHistory(TerminalOutput& out, const std::string& title);
// No name: every setting; a name and a value: sets it.
int runSettings(TerminalOutput& out, const std::string& name, const std::string& value);

}  // namespace quorvane
