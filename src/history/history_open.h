#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "history/history_store.h"

namespace quorvane {

inline constexpr const char* kHistoryFileName = "history.db";

enum class HistoryOpening {
  Opened,             // the file as it was (or a new one, or one that now adopts a file of an earlier layout)
  MovedAsideCorrupt,  // the file was damaged: kept under another name, a new one started
  MovedAsideNewer,    // the file came from a later version: kept under another name, a new one started
  Unavailable,        // the folder cannot hold the file: the program runs without history
};

struct OpenedHistory {
  HistoryOpening outcome = HistoryOpening::Unavailable;
  std::unique_ptr<HistoryStore> store;  // empty when unavailable
  StoredList list;
  std::filesystem::path file;
  std::filesystem::path movedTo;  // where a damaged or later file went
  std::string problem;            // why the history is unavailable
  // The last run could not write the list it showed: the list read is older.
  std::optional<std::chrono::system_clock::time_point> unsavedSince;
  bool readOnly = false;                      // the file can be read but not written
  std::chrono::system_clock::time_point now;  // when it was opened
};

// Opens history.db in the folder (made when missing), for the one program that
// holds the folder. A damaged file or one of a later schema is renamed with the
// time (history.db.damaged-20240102-030405) together with its WAL, and a new
// one is started. A file of an earlier layout is put aside under a name of its
// own (history.db.earlier-...) and a new file takes its list, settings and
// outbox at once; the writer adopts the rest of it in steps and then deletes
// it (history_adoption.h). Only the list is read here, so that a start stays
// quick however long the history; the writer checks the whole file on its
// thread (see markHistoryDamaged).
// A visitor takes the list's rows as they are read, in place of opened.list.rows (ListVisitor).
OpenedHistory openHistory(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                          ListVisitor* visitor = nullptr);

// Damage found while the program runs: the next opening moves the file aside.
void markHistoryDamaged(const std::filesystem::path& file);

// The list shown could not be written: the next opening says that what it
// reads is older than what was last shown. Cleared once the list is written whole.
void markHistoryUnsaved(const std::filesystem::path& file);
void clearHistoryUnsaved(const std::filesystem::path& file);

// The text the user is shown once about the opening; empty when all is well.
std::string historyOpeningMessage(const OpenedHistory& opened);

}  // namespace quorvane
