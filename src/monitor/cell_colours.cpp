#include "monitor/cell_colours.h"

namespace quorvane {

void CellColourTable::set(int row, int column, ColourRef text, ColourRef back, ColourRef listText, ColourRef listBack) {
  const bool ownColours = text == listText && back == listBack;
  std::lock_guard lock(m_mutex);
  const auto found = m_index.find(key(row, column));
  if (found != m_index.end()) {
    if (ownColours) {
      // The records after it move up one place.
      m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(found->second));
      m_index.clear();
      for (std::size_t i = 0; i < m_records.size(); ++i) m_index[key(m_records[i].Row, m_records[i].Column)] = i;
    } else {
      m_records[found->second].TextColour = text;
      m_records[found->second].BackColour = back;
    }
  } else if (!ownColours) {
    m_index[key(row, column)] = m_records.size();
    m_records.push_back({row, column, text, back});
  }
}

std::optional<CellColour> CellColourTable::find(int row, int column) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_index.find(key(row, column));
  if (found == m_index.end()) return std::nullopt;
  return m_records[found->second];
}

std::vector<CellColour> CellColourTable::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

void CellColourTable::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
  m_index.clear();
}

void CellColourTable::reserve(std::size_t n) {
  std::lock_guard lock(m_mutex);
  m_records.reserve(n);
  m_index.reserve(n);
}

CellColourTable& cellColourTable() {
  static CellColourTable table;
  return table;
}

void Cell_SetColour(int row, int column, ColourRef text, ColourRef back, bool backGiven) {
  // The list's own colours are read before the table is locked: the window
  // thread takes the same lock while it paints.
  WindowServices& s = services();
  const ColourRef listText = s.listTextColour();
  const ColourRef listBack = s.listBackColour();
  cellColourTable().set(row, column, text, backGiven ? back : listBack, listText, listBack);
  s.listRepaintCell(row, column);
}

}  // namespace quorvane
