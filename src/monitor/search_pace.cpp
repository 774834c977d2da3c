#include "monitor/search_pace.h"

#include <algorithm>

#include "core/shutdown.h"
#include "query/wait.h"

namespace quorvane {
namespace {

// How often a wait looks whether the program is ending.
constexpr std::chrono::milliseconds kLookForShutdown{50};

}  // namespace

std::uint64_t SearchPace::ticket() {
  std::lock_guard lock(m_mutex);
  return m_nextTicket++;
}

bool SearchPace::leave(std::uint64_t ticket) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (shutdownRequested()) return false;
    Clock::time_point until = Clock::now() + kLookForShutdown;
    if (m_turn == ticket && !m_leaving) {
      if (!m_lastLeft) break;
      const auto when = *m_lastLeft + std::chrono::microseconds(shortenedWait(m_pace.count()));
      if (Clock::now() >= when) break;
      until = std::min(until, when);
    }
    m_changed.wait_until(lock, until);
  }
  m_leaving = true;
  return true;
}

void SearchPace::left(std::uint64_t ticket) {
  std::lock_guard lock(m_mutex);
  if (ticket != m_turn || !m_leaving) return;
  m_lastLeft = std::chrono::steady_clock::now();
  m_leaving = false;
  passTurn();
}

void SearchPace::finished(std::uint64_t ticket) {
  std::lock_guard lock(m_mutex);
  if (ticket < m_turn) return;  // it has left
  if (ticket > m_turn) {
    m_givenUp.insert(ticket);
    return;
  }
  // Let go but never told out: what it sent may have reached the site.
  if (m_leaving) m_lastLeft = std::chrono::steady_clock::now();
  m_leaving = false;
  passTurn();
}

void SearchPace::passTurn() {
  ++m_turn;
  while (!m_givenUp.empty() && *m_givenUp.begin() == m_turn) {
    m_givenUp.erase(m_givenUp.begin());
    ++m_turn;
  }
  m_changed.notify_all();
}

}  // namespace quorvane
