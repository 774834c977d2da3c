#include "cli/web_history.h"

#include <exception>

#include "history/history_reader.h"

namespace quorvane {

WebHistory::WebHistory(std::filesystem::path file) : m_file(std::move(file)) {}

WebHistory::~WebHistory() = default;

HistoryReader* WebHistory::store() {
  if (!m_store) {
    try {
      m_store = std::make_unique<HistoryReader>(m_file);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return m_store.get();
}

std::optional<ItemTimeline> WebHistory::timeline(ItemId item) {
  std::lock_guard lock(m_mutex);
  try {
    if (HistoryReader* s = store()) return s->timelineOf(item);
  } catch (const std::exception&) {
    m_store.reset();  // opened again by the next request
  }
  return std::nullopt;
}

std::optional<std::vector<TrendDay>> WebHistory::trend(DayNumber today, int span) {
  std::lock_guard lock(m_mutex);
  try {
    if (HistoryReader* s = store()) return trendFigures(s->listDays(today - span - 366), today, span);
  } catch (const std::exception&) {
    m_store.reset();
  }
  return std::nullopt;
}

}  // namespace quorvane
