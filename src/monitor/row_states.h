#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/colour.h"
#include "history/history_types.h"

namespace quorvane {

inline constexpr ColourRef kColourBlack = 0;
inline constexpr ColourRef kColourRed = 255;
inline constexpr ColourRef kColourGreen = 65280;
inline constexpr ColourRef kColourYellow = 65535;
inline constexpr ColourRef kColourOrange = 0x00A5FF;

// A cell's own colours.
struct CellColour {
  ColourRef TextColour = 0;
  ColourRef BackColour = 0;
  bool operator==(const CellColour&) const = default;
};

// What a row's state cell shows. The numbers are kept in the history: never
// renumber them, only add.
enum class RowState : std::uint8_t {
  Unchecked = 0,
  Indexed = 1,
  NotIndexed = 2,
  Failed = 3,
  Dropped = 4,
  Checking = 5,
  Pending = 6,  // 待确认: missed once, to be checked again before it counts
  Held = 7,     // 待确认: missed while the search could not be trusted; its next miss is a first miss again
};

// What the status line counts a row as.
enum class Counted : std::uint8_t { Nothing, Indexed, NotIndexed, Failed };

// Everything a state looks like, wherever a state is shown (the list, the
// restored list, the history dialog, the export).
struct RowLook {
  RowState state;
  std::string_view word;             // the state cell's text
  std::optional<CellColour> colour;  // the state cell's colours; none: the list's own
  Counted counted;
  std::string_view tip;  // the state cell's tooltip; empty: the row's own (a failure's reason) or its text
  std::string_view key;  // the web view's JSON and the metrics' label (never rename)
};

// One row per state, in the order of the enum.
inline constexpr RowLook kRowLooks[] = {
    {RowState::Unchecked, "", std::nullopt, Counted::Nothing, "", "unchecked"},
    {RowState::Indexed, "已收录", CellColour{kColourBlack, kColourGreen}, Counted::Indexed, "", "indexed"},
    {RowState::NotIndexed, "未收录", CellColour{kColourBlack, kColourRed}, Counted::NotIndexed, "", "not_indexed"},
    {RowState::Failed, "查询失败", CellColour{kColourBlack, kColourYellow}, Counted::Failed, "", "failed"},
    {RowState::Dropped, "掉收录", CellColour{kColourBlack, kColourRed}, Counted::NotIndexed,
     "掉收录：上次查询已收录，这次未收录", "dropped"},
    {RowState::Checking, "正在查询", std::nullopt, Counted::Nothing, "", "checking"},
    {RowState::Pending, "待确认", CellColour{kColourBlack, kColourOrange}, Counted::Nothing,
     "待确认：这次没有查到，稍后会再查一次；两次都查不到才算掉收录", "pending"},
    {RowState::Held, "待确认", CellColour{kColourBlack, kColourOrange}, Counted::Nothing,
     "待确认：网站的搜索暂时不可信，这次没有查到不算数；恢复正常后会重新确认", "held"},
};

constexpr const RowLook& rowLook(RowState s) { return kRowLooks[static_cast<std::size_t>(s)]; }

// A state as the history kept it; a number this program does not know shows as unchecked.
RowState rowStateFromStored(int stored);

// The state a completed check shows in the history (a drop as 掉收录).
RowState stateAfterCheck(CheckVerdict verdict, bool dropped);

// The rows of the list as the status line counts them: rows not checked yet are in the total only.
struct RowCounts {
  int total = 0;
  int indexed = 0;
  int notIndexed = 0;
  int failed = 0;
  bool operator==(const RowCounts&) const = default;
};

}  // namespace quorvane
