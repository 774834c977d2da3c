#include "cli/web_board.h"

#include <utility>

namespace quorvane {

WebBoard::WebBoard() : m_current{std::make_shared<const WebSnapshot>(), 0} {}

void WebBoard::publish(std::shared_ptr<const WebSnapshot> snapshot) {
  std::shared_ptr<const WebSnapshot> replaced;
  std::lock_guard lock(m_mutex);
  // The snapshot replaced is freed outside the lock: the readers only ever wait for a pointer swap.
  replaced = std::exchange(m_current.snapshot, std::move(snapshot));
  ++m_current.version;
}

WebBoard::Current WebBoard::current() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

}  // namespace quorvane
