#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane {

// The state cell's words, wherever a state is shown (list, history, export).
inline constexpr std::string_view kStateIndexed = "已收录";
inline constexpr std::string_view kStateNotIndexed = "未收录";
inline constexpr std::string_view kStateFailed = "查询失败";
inline constexpr std::string_view kStateDropped = "掉收录";

// What each row of the item list shows in its state cell.
enum class RowState : std::uint8_t { Unchecked, Checking, Indexed, NotIndexed, Failed };

struct RowCounts {
  int total = 0;
  int indexed = 0;
  int notIndexed = 0;
  int failed = 0;
};

// The state of every row as the list shows it, kept with the list so the
// status line counts exactly what is on screen. Window thread only.
class RowStates {
 public:
  void reset(int rows);
  void extend(int rows);
  void set(int row, RowState state);
  RowState at(int row) const;
  RowCounts counts() const;

 private:
  std::vector<RowState> m_states;
  std::array<int, 5> m_tally{};
};

RowStates& rowStates();

}  // namespace quorvane
