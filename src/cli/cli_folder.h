#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/terminal_output.h"
#include "core/folder_lock.h"
#include "history/history_open.h"
#include "history/history_reader.h"

namespace quorvane {

// What the command line ends with.
enum CliExit : int {
  kExitAllIndexed = 0,
  kExitSomeNotIndexed = 1,  // check: at least one title 未收录 (none failed)
  kExitFailed = 2,          // check: a check failed; other commands: the command failed
  kExitNoService = 3,       // the service is suspended, or no parameters could be had
  kExitFolderInUse = 4,     // another program holds the data folder, or its lock file cannot be used
};

// The program's name in the folder's lock.
inline constexpr const char* kCliName = "quorvane-cli";

// The data folder with its history, as one command uses it.
struct Folder {
  std::optional<FolderLock> lock;
  OpenedHistory opened;                   // a command that writes: the history, opened to be written
  std::unique_ptr<HistoryReader> reader;  // a command that reads: none when there is no history yet
};

// Opens the history of the data folder. A command that writes takes the
// folder's lock and fails while another program holds it. One that only reads
// never writes: it reads beside whoever holds the folder (the database allows
// readers beside its writer), holds no lock while it reads, and never creates,
// brings up to date or moves the file; a file of an earlier version is read as
// it is. A lock file that cannot be used turns both away. A visitor takes the
// list's rows as they are read (a ListLoader, for a command that shows the list).
std::optional<Folder> openFolder(TerminalOutput& out, bool writes, const std::string& what, int& exitCode,
                                 ListVisitor* rows = nullptr);

// Reads the parameter pages as the window does: a suspended service or no
// parameters at all mean no checks (the exit code says which); nothing when
// checks may go on.
std::optional<int> parametersRefuse(TerminalOutput& out);

}  // namespace quorvane
