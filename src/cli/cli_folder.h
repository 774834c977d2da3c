#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/terminal_output.h"
#include "core/folder_lock.h"
#include "history/history_open.h"

namespace quorvane {

// What the command line ends with.
enum CliExit : int {
  kExitAllIndexed = 0,
  kExitSomeNotIndexed = 1,  // check: at least one title 未收录 (none failed)
  kExitFailed = 2,          // check: a check failed; other commands: the command failed
  kExitNoService = 3,       // the service is suspended, or no parameters could be had
  kExitFolderInUse = 4,     // another program holds the data folder
};

// The program's name in the folder's lock.
inline constexpr const char* kCliName = "quorvane-cli";

// The data folder with its history, as one command uses it.
struct Folder {
  std::optional<FolderLock> lock;
  OpenedHistory opened;
  std::unique_ptr<HistoryStore> readOnly;  // the history read beside the program that holds the folder
  HistoryStore* store() { return opened.store ? opened.store.get() : readOnly.get(); }
};

// Opens the history of the data folder. A command that writes takes the
// folder's lock and fails while another program holds it; one that only reads
// reads beside the holder (the database allows readers beside its writer).
std::optional<Folder> openFolder(TerminalOutput& out, bool writes, const std::string& what, int& exitCode);

// Reads the parameter pages as the window does: a suspended service or no
// parameters at all mean no checks (the exit code says which); nothing when
// checks may go on.
std::optional<int> parametersRefuse(TerminalOutput& out);

}  // namespace quorvane
