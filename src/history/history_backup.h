#pragma once

#include <filesystem>
#include <string>

namespace quorvane {

// Writes a consistent copy of the whole history file (every table in it) to
// `to` while the program goes on writing: SQLite's online backup, read on a
// connection of its own, into a file beside `to` that replaces it once whole.
// The copy keeps no log beside it. Empty when done, else why not.
std::string backupHistory(const std::filesystem::path& from, const std::filesystem::path& to);

enum class BackupVerdict {
  Good,
  Damaged,     // not a database, or its integrity check fails
  Newer,       // written by a later version of the program
  NotHistory,  // a database, but not a history of this program
};

struct BackupCheck {
  BackupVerdict verdict = BackupVerdict::Damaged;
  int version = 0;  // its schema version
  std::string why;
};

// Reads the file without changing it: its integrity, its schema version, its tables.
BackupCheck checkBackup(const std::filesystem::path& file);

// The text the user is shown when a file is refused; empty for a good one.
std::string backupRefusal(const BackupCheck& check);

// Puts a checked backup's pages in place of the history file's, through the
// same online backup, so that a connection still open on the file sees the
// new content. The file's writer must be closed. Empty when done, else why not.
std::string restoreHistory(const std::filesystem::path& backup, const std::filesystem::path& file);

}  // namespace quorvane
