#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
class Exception;
}  // namespace SQLite

namespace quorvane {

// The one owner of history.db's schema: every table in the file (the alerts'
// outbox too) comes from the numbered steps here.
//
// The schema this program writes. Files of layouts 1 to 3 (the program before
// it kept a size budget) are never changed in place: their data is copied into
// a file made new in this layout, a few items at a time (history_adoption.h).
// Later versions bring a file of this generation forward by steps of their own.
inline constexpr int kHistorySchemaVersion = 4;
inline constexpr int kFirstCurrentLayout = 4;

// SQLite's verdicts on a file that is not a sound database of ours (as
// against a folder that cannot be written, a full disk or a busy file).
bool isDamageError(const SQLite::Exception& e);

// A failure that goes away by itself: a lock held by another program, a full
// disk, a file or folder that cannot be written for now. Anything else (a
// write the file refuses) fails again if tried again.
bool isPassingError(const SQLite::Exception& e);

// A file written by a later version of the program: this one must not touch it.
class NewerHistoryError : public std::runtime_error {
 public:
  explicit NewerHistoryError(int version)
      : std::runtime_error("schema version " + std::to_string(version)), m_version(version) {}
  int version() const { return m_version; }

 private:
  int m_version;
};

// Every statement of the connection put back and any transaction left open
// ended, before a write begins (see the .cpp for why).
void releaseSnapshots(SQLite::Database& db);

int schemaVersionOf(SQLite::Database& db);

// The SQL functions the history's statements use (local_day(ms): the local
// calendar day, as localDay() counts it), on a connection of its own.
void addHistoryFunctions(SQLite::Database& db);

// Lays the current schema on an empty database (a new file, or one in memory)
// and brings a file of the current generation up to date. A file of an earlier
// layout is left as it is (it is adopted, not changed); a later one throws
// NewerHistoryError. Returns the version the file had (0 for an empty one).
int layHistorySchema(SQLite::Database& db);

// The tables of a layout whose data is the history (what a backup or an
// earlier file gives), each with the columns it must have.
struct TableColumns {
  std::string_view table;
  std::span<const std::string_view> columns;
};
std::span<const TableColumns> layoutTables(int layout);

// Why the database's tables do not hold the columns of `layout`; empty when they do.
std::string missingColumns(SQLite::Database& db, const std::string& schema, int layout);

}  // namespace quorvane
