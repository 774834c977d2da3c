#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_types.h"
#include "monitor/row_states.h"
#include "query/answer_class.h"

namespace quorvane {

// What the web view shows, as plain values copied on the monitor's thread: the
// pages and the API are rendered from one of these and never reach into the
// monitor. Words and colours are looked up in kRowLooks when shown.

// One row of the list as the window shows it.
struct WebRow {
  ItemId id = 0;
  int number = 0;  // from 1, the list's 序号
  std::string title;
  RowState state = RowState::Unchecked;
  std::string count;   // 宝贝个数 as shown
  std::string time;    // 收录时间 as shown
  std::string reason;  // why the last check failed
  bool reference = false;
  EpochMs firstAdded = 0;
  std::optional<EpochMs> firstIndexed;
  int drops = 0;
  bool operator==(const WebRow&) const = default;
};

// One alert channel's outbox.
struct WebChannel {
  std::string name;
  int waiting = 0;
  bool stopped = false;
  bool operator==(const WebChannel&) const = default;
};

inline constexpr std::size_t kAnswerClassCount = std::size(kAnswerLooks);

// The monitor's state and its running figures (counters since the monitor started).
struct WebStatus {
  bool monitoring = false;
  int pass = 0;  // the number of the pass running or last run
  bool passRunning = false;
  int intervalMinutes = 0;
  std::optional<EpochMs> lastPassStarted, lastPassEnded, nextPassDue;
  std::optional<EpochMs> pausedUntil;  // the site pushes back: no searches until then
  std::optional<EpochMs> heldSince;    // the search cannot be trusted: misses are not counted as drops
  std::string heldWhy;
  std::array<std::int64_t, kAnswerClassCount> checksByAnswer{};
  std::int64_t drops = 0;
  std::int64_t passes = 0;  // passes ended
  double passSecondsTotal = 0;
  std::optional<double> lastPassSeconds;
  std::vector<WebChannel> channels;
  bool operator==(const WebStatus&) const = default;
};

// The list's rows in a snapshot, kept in shared blocks: a snapshot shares
// every block that did not change with the one before it, so a change costs
// the monitor's thread a block, not the list. Read as a sequence of WebRow.
class WebRows {
 public:
  static constexpr std::size_t kBlockRows = 256;
  using Block = std::vector<WebRow>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = WebRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const WebRow*;
    using reference = const WebRow&;
    const_iterator() = default;
    const_iterator(const WebRows* rows, std::size_t at) : m_rows(rows), m_at(at) {}
    reference operator*() const { return (*m_rows)[m_at]; }
    pointer operator->() const { return &(*m_rows)[m_at]; }
    const_iterator& operator++() {
      ++m_at;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++m_at;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

   private:
    const WebRows* m_rows = nullptr;
    std::size_t m_at = 0;
  };

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const WebRow& operator[](std::size_t i) const { return (*m_blocks[i / kBlockRows])[i % kBlockRows]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_size}; }
  // One more row (a few rows made by hand; the feed makes whole blocks).
  void push_back(WebRow row);

  // The blocks, for the one who makes the snapshot: every block full but the last.
  std::size_t blockCount() const { return m_blocks.size(); }
  const std::shared_ptr<const Block>& block(std::size_t b) const { return m_blocks[b]; }
  // Keeps the first `rows` rows' blocks (a shorter last block is replaced by the caller).
  void resize(std::size_t rows);
  void setBlock(std::size_t b, std::shared_ptr<const Block> block) { m_blocks[b] = std::move(block); }

 private:
  std::vector<std::shared_ptr<const Block>> m_blocks;
  std::size_t m_size = 0;
};

inline void WebRows::push_back(WebRow row) {
  if (m_size % kBlockRows == 0) m_blocks.push_back(std::make_shared<const Block>());
  auto grown = std::make_shared<Block>(*m_blocks.back());
  grown->push_back(std::move(row));
  m_blocks.back() = std::move(grown);
  ++m_size;
}

inline void WebRows::resize(std::size_t rows) {
  m_blocks.resize((rows + kBlockRows - 1) / kBlockRows);
  m_size = rows;
}

struct WebSnapshot {
  WebRows rows;
  RowCounts counts;
  WebStatus status;
  EpochMs at = 0;  // when it was taken
};

}  // namespace quorvane
