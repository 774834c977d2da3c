#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/history_days.h"
#include "history/history_types.h"

namespace quorvane {

class HistoryReader;

// The history as the web view reads it: a connection of its own to the
// monitor's history file, beside the monitor's writer (the file's log lets a
// reader read while the writer writes), used by one request at a time. It
// only ever reads; it is opened at the first request that needs it and opened
// again after a failure.
class WebHistory {
 public:
  explicit WebHistory(std::filesystem::path file);
  ~WebHistory();
  WebHistory(const WebHistory&) = delete;
  WebHistory& operator=(const WebHistory&) = delete;

  // One item's state changes, daily figures and last checks; nothing when the history cannot be read.
  std::optional<ItemTimeline> timeline(ItemId item);
  // The trend's `span` days up to today; nothing when the history cannot be read.
  std::optional<std::vector<TrendDay>> trend(DayNumber today, int span);

 private:
  HistoryReader* store();

  std::filesystem::path m_file;
  std::mutex m_mutex;
  std::unique_ptr<HistoryReader> m_store;
};

}  // namespace quorvane
