#include "monitor/row_states.h"

namespace quorvane {
namespace {
std::size_t slot(RowState s) { return static_cast<std::size_t>(s); }
}  // namespace

void RowStates::reset(int rows) {
  m_states.assign(static_cast<std::size_t>(rows < 0 ? 0 : rows), RowState::Unchecked);
  m_tally = {};
  m_tally[slot(RowState::Unchecked)] = static_cast<int>(m_states.size());
}

void RowStates::extend(int rows) {
  if (rows <= 0) return;
  m_states.resize(m_states.size() + static_cast<std::size_t>(rows), RowState::Unchecked);
  m_tally[slot(RowState::Unchecked)] += rows;
}

void RowStates::set(int row, RowState state) {
  if (row < 0 || row >= static_cast<int>(m_states.size())) return;
  RowState& s = m_states[static_cast<std::size_t>(row)];
  --m_tally[slot(s)];
  s = state;
  ++m_tally[slot(s)];
}

RowState RowStates::at(int row) const {
  if (row < 0 || row >= static_cast<int>(m_states.size())) return RowState::Unchecked;
  return m_states[static_cast<std::size_t>(row)];
}

RowCounts RowStates::counts() const {
  return {static_cast<int>(m_states.size()), m_tally[slot(RowState::Indexed)], m_tally[slot(RowState::NotIndexed)],
          m_tally[slot(RowState::Failed)]};
}

RowStates& rowStates() {
  static RowStates states;
  return states;
}

}  // namespace quorvane
