#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/window_services.h"

namespace quorvane {

inline constexpr ColourRef kColourBlack = 0;
inline constexpr ColourRef kColourRed = 255;
inline constexpr ColourRef kColourGreen = 65280;
inline constexpr ColourRef kColourYellow = 65535;

// One cell's own colours.
struct CellColour {
  std::int32_t Row = 0;
  std::int32_t Column = 0;
  ColourRef TextColour = 0;
  ColourRef BackColour = 0;
  bool operator==(const CellColour&) const = default;
};

// Per-cell colours of the item list: at most one record per cell, replaced in
// place, removed when equal to the list's own colours, never renumbered.
// Safe to use from workers while the window thread paints.
class CellColourTable {
 public:
  // Records one cell's colours against the list's own colours.
  void set(int row, int column, ColourRef text, ColourRef back, ColourRef listText, ColourRef listBack);
  std::optional<CellColour> find(int row, int column) const;
  std::vector<CellColour> records() const;
  void clear();
  // Room for n records, so filling a long list does not rehash on the way.
  void reserve(std::size_t n);

 private:
  static std::uint64_t key(int row, int column) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32 | static_cast<std::uint32_t>(column);
  }
  mutable std::mutex m_mutex;
  std::vector<CellColour> m_records;
  // Where each cell's record stands, so painting a long list stays cheap.
  std::unordered_map<std::uint64_t, std::size_t> m_index;
};

CellColourTable& cellColourTable();

// Records a cell's colours and repaints that cell. Callable from any thread.
// Without a background the list's own background is taken.
void Cell_SetColour(int row, int column, ColourRef text, ColourRef back, bool backGiven = true);

}  // namespace quorvane
