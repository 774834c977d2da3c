#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

class HistoryStore;

// The writes the writer owes the file, as data (what the list's journal told
// it), so that a write that failed is kept and tried again as it was.
struct CheckWrite {
  CheckRecord check;
  ItemFigures after;
  ShownCells shown;
};
struct DropWrite {
  ItemId item = 0;
  EpochMs checkAt = 0;
  ItemFigures after;
  ShownCells shown;
};
struct SettingWrite {
  std::string name, value;
};
struct RewriteWrite {
  StoredList list;
  EpochMs at = 0;
};
using QueuedWrite = std::variant<ListChange, CheckWrite, DropWrite, SettingWrite, RewriteWrite>;

void applyWrite(HistoryStore& store, const QueuedWrite& write);
// About what a write takes in memory.
std::size_t bytesOf(const QueuedWrite& write);

// The writes in the order they came, with what they take in memory.
class WriteQueue {
 public:
  void push(QueuedWrite write);
  std::vector<QueuedWrite> takeAll();
  // The first `most` writes, in order.
  std::vector<QueuedWrite> take(std::size_t most);
  // Writes that were taken and could not be written go back before the rest.
  void putBack(std::vector<QueuedWrite> writes);
  void clear();
  bool empty() const { return m_writes.empty(); }
  std::size_t size() const { return m_writes.size(); }
  std::size_t bytes() const { return m_bytes; }

 private:
  std::deque<QueuedWrite> m_writes;
  std::size_t m_bytes = 0;
};

}  // namespace quorvane
