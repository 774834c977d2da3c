#pragma once

#include <filesystem>

#include "history/history_store.h"
#include "support/temp_folder.h"

namespace quorvane::testing {

// history.db in the folder, made by the history as a start makes it before the
// alerts open it: its schema (the outbox's table with it) is the history's.
inline std::filesystem::path historyFileIn(const TempFolder& folder) {
  const std::filesystem::path file = folder.file("history.db");
  HistoryStore made(file);
  made.markSound();
  return file;
}

}  // namespace quorvane::testing
