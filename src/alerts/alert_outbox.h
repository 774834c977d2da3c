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
  std::int64_t createdMs = 0;
  int attempts = 0;
  std::int64_t nextTryMs = 0;
};

// The alerts not yet sent, in a table of their own in the history file, on a
// connection of their own: they survive the program being killed, and a
// restart sends them. One thread at a time.
class AlertOutbox {
 public:
  // Throws when the file cannot be opened or holds no outbox (the history's schema makes it).
  explicit AlertOutbox(const std::filesystem::path& file);
  ~AlertOutbox();
  AlertOutbox(const AlertOutbox&) = delete;
  AlertOutbox& operator=(const AlertOutbox&) = delete;

  void add(const std::string& channel, const std::string& event, std::int64_t now);
  // The channel's rows due by now, oldest first.
  std::vector<OutboxRow> due(const std::string& channel, std::int64_t now);
  // The channels that have rows, due or not.
  std::vector<std::string> channels();
  int waiting(const std::string& channel);
  // The earliest time a row of the channel is due; 0 when none waits.
  std::int64_t nextDue(const std::string& channel);
  void remove(const std::vector<std::int64_t>& ids);
  void retryLater(const std::vector<std::int64_t>& ids, int attempts, std::int64_t nextTryMs);
  // Rows created before the moment are given up; returns how many, per the ids given back.
  std::vector<OutboxRow> olderThan(const std::string& channel, std::int64_t createdBefore);

 private:
  std::unique_ptr<SQLite::Database> m_db;
};

}  // namespace quorvane
