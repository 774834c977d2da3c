#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "history/history_types.h"

namespace SQLite {
class Database;
}

namespace quorvane {

// A history whose data is not this file's own yet: the file of an earlier
// layout at the first start of this version, or a restored backup. The list,
// the settings (and an earlier file's outbox) are copied at once, so the list
// is back at once; everything else (state changes, list membership, daily
// figures, recent single checks) is copied or derived from the source file in
// steps of a bounded size, each its own transaction that also moves the
// cursor, so a kill at any moment leaves a file that goes on from where it
// was. Live writes go on meanwhile: the source holds only what came before
// the adoption began. The last step writes the list's days from before then
// and lets go of the source, which is then deleted.
struct AdoptionProgress {
  std::int64_t done = 0, total = 0;  // the source's single checks gone through
  bool active = false;
};

// What the adoption copies of a source at once. The source is attached as
// "src"; its layout's tables were checked (missingColumns()). The history
// tables of `db` are emptied first; its outbox is kept, or replaced by the
// source's when `takeOutbox`. `sourceName` is the source's file name beside
// the history file, where the steps find it.
void beginAdoption(SQLite::Database& db, const std::string& sourceName, int layout, EpochMs now, bool takeOutbox);

// The steps, on the history file's connection (the writer's).
class Adoption {
 public:
  // Attaches the source when an adoption is under way; one whose source is
  // gone is given up (the file keeps what was adopted so far).
  Adoption(SQLite::Database& db, const std::filesystem::path& historyFile);
  ~Adoption();
  Adoption(const Adoption&) = delete;
  Adoption& operator=(const Adoption&) = delete;

  AdoptionProgress progress() const { return m_progress; }
  // One step through at most `checks` of the source's single checks (and a
  // tenth as many items without them).
  AdoptionProgress step(int checks);

 private:
  struct State;
  void load();
  void finish();
  void stepItems(const State& s, std::int64_t fromItem, std::int64_t fromCheck, std::int64_t toItem,
                 std::int64_t toCheck, std::int64_t firstNew, std::int64_t lastNew, std::int64_t lastDone);
  void release();

  SQLite::Database& m_db;
  std::filesystem::path m_folder;
  std::unique_ptr<State> m_state;
  AdoptionProgress m_progress;
};

// Source files beside the history that no adoption names (left by a kill
// between making one and adopting it): deleted.
void removeStraySources(SQLite::Database& db, const std::filesystem::path& historyFile);

// The file name prefixes of adoption sources beside history.db.
inline constexpr const char* kEarlierSourcePrefix = ".earlier-";
inline constexpr const char* kRestoredSourcePrefix = ".restored-";

}  // namespace quorvane
