#include "cli/web_board.h"

namespace quorvane {

WebBoard::WebBoard() : m_current{std::make_shared<const WebSnapshot>(), 0} {}

void WebBoard::publish(WebSnapshot snapshot) {
  {
    std::lock_guard lock(m_mutex);
    if (m_current.version > 0 && m_current.snapshot->sameAs(snapshot)) return;
  }
  // Made outside the lock; the readers only ever wait for a pointer swap.
  auto next = std::make_shared<const WebSnapshot>(std::move(snapshot));
  std::lock_guard lock(m_mutex);
  m_current.snapshot = std::move(next);
  ++m_current.version;
}

WebBoard::Current WebBoard::current() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

}  // namespace quorvane
