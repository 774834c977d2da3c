#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_list.h"
#include "history/history_types.h"

namespace SQLite {
class Database;
}

namespace quorvane {

// A history read and never written: for the command line's reading commands
// and anything else that reads beside the program holding the folder. It
// never creates, migrates or moves the file. A file of an earlier layout is
// read as it is (its list, settings and checks; its state changes come from
// its checks).
class HistoryReader {
 public:
  // Throws SQLite::Exception when the file is missing or cannot be read,
  // NewerHistoryError for a later layout.
  explicit HistoryReader(const std::filesystem::path& file);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  int layout() const { return m_layout; }
  // A file of the current layout that is still adopting an earlier one: its past is not all there yet.
  bool adopting() const { return m_adopting; }
  StoredList loadList(ListVisitor* visitor = nullptr);
  std::vector<CheckRecord> checksOf(ItemId item);
  ItemTimeline timelineOf(ItemId item);
  std::vector<ListDay> listDays(DayNumber from);
  std::optional<std::string> setting(const std::string& name);

 private:
  std::filesystem::path m_file;
  std::unique_ptr<SQLite::Database> m_db;
  int m_layout = 0;
  bool m_adopting = false;
};

}  // namespace quorvane
