#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace quorvane {

// A message waiting for its channel: the event as JSON (alert_message.h).
struct OutboxRow {
  std::int64_t id = 0;
  std::string channel;
  std::string event;
  std::int64_t createdMs = 0;  // wall clock: a row is given up a day after it was made, across restarts
  int attempts = 0;
  std::int64_t nextTryMs = 0;  // the steady clock of this run (0: at once), so a clock stepped back delays nothing
};

// The alerts not yet sent, in a table of their own in the history file, on a
// connection of their own: they survive the program being killed, and a
// restart sends them. One thread at a time; every call throws when the file
// fails (SQLite::Exception).
class AlertOutbox {
 public:
  // Throws when the file cannot be opened or holds no outbox (the history's schema makes it).
  explicit AlertOutbox(const std::filesystem::path& file);
  ~AlertOutbox();
  AlertOutbox(const AlertOutbox&) = delete;
  AlertOutbox& operator=(const AlertOutbox&) = delete;

  // Throws when the file was opened but cannot be written (a read-only disk
  // opens for reading only).
  void requireWritable();
  // The event for each of the channels, all in one transaction: stored for all of them or for none.
  void add(const std::vector<std::string>& channels, const std::string& event, std::int64_t createdMs);
  // Every row (of the channel; of all when empty) due at once: the steady
  // times of an earlier run mean nothing in this one, and a channel saved
  // again tries at once.
  void makeAllDue(const std::string& channel = {});
  // The channel's rows due by now, oldest first.
  std::vector<OutboxRow> due(const std::string& channel, std::int64_t now);
  // The channels that have rows, due or not.
  std::vector<std::string> channels();
  int waiting(const std::string& channel);
  // The earliest time after `after` a row of the channel is due; 0 when none waits.
  std::int64_t nextDue(const std::string& channel, std::int64_t after);
  void remove(const std::vector<std::int64_t>& ids);
  void retryLater(const std::vector<std::int64_t>& ids, int attempts, std::int64_t nextTryMs);
  // Rows created before the moment are given up; returns how many, per the ids given back.
  std::vector<OutboxRow> olderThan(const std::string& channel, std::int64_t createdBefore);
  const std::filesystem::path& file() const { return m_file; }

 private:
  std::filesystem::path m_file;
  std::unique_ptr<SQLite::Database> m_db;
};

}  // namespace quorvane
