#pragma once

#include <chrono>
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
  NotHistory,  // a database, but not a history of this program (a table or column of its layout missing)
};

struct BackupCheck {
  BackupVerdict verdict = BackupVerdict::Damaged;
  int version = 0;  // its schema version
  std::string why;
};

// Reads the file without changing it: its integrity, its schema version, and
// that each table of its layout has the columns that layout gives it.
BackupCheck checkBackup(const std::filesystem::path& file);

// The text the user is shown when a file is refused; empty for a good one.
std::string backupRefusal(const BackupCheck& check);

// Puts a backup's history in place of the file's: only the data of the
// program's own tables is taken, into the schema the program makes itself;
// nothing else the backup holds (a trigger, a view, an index, another table)
// comes with it, and the outbox of alerts waiting in the file stays. The list
// and settings are taken at once; the rest is adopted by the writer in steps
// from a copy of the backup kept beside the file meanwhile (history_adoption.h).
// The file's writer must be closed; other connections may stay open and see
// the new content. A backup checkBackup() refuses changes nothing. Empty when
// done, else why not (and the history is as it was).
std::string restoreHistory(const std::filesystem::path& backup, const std::filesystem::path& file,
                           std::chrono::system_clock::time_point now);

}  // namespace quorvane
