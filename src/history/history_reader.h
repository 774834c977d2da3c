#pragma once

#include <sys/types.h>

#include <cstdint>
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
// never creates, migrates or moves the file, and writes nothing beside it: no
// log, no shared-memory file, in a folder it may not write too. A file of an
// earlier layout is read as it is (its list, settings and checks; its state
// changes come from its checks).
//
// A writer that has the file open keeps its log (-wal) and the log's index
// (-shm) beside it: those are read as they are, never written, so what the
// writer committed is seen. With no writer there is no log to read, and the
// file alone is read as a file that does not change. Should a writer start and
// fold its log into the file meanwhile, the read is made again.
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
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  void open();
  std::vector<CheckRecord> readChecks(ItemId item);
  ItemTimeline readTimeline(ItemId item);
  // The file was changed under a read of it alone: what was read may be torn.
  bool changedUnderfoot() const;
  template <typename Read>
  auto reading(Read read);

  std::filesystem::path m_file;
  std::string m_name;        // how SQLite opens it: a URI that says how it is read
  bool m_fileAlone = false;  // read without a log, as a file that does not change
  Stamp m_stamp;
  std::unique_ptr<SQLite::Database> m_db;
  int m_layout = 0;
  bool m_adopting = false;
};

}  // namespace quorvane
