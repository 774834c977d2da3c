#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "query/web_access.h"

namespace quorvane {

// The order and the pace in which searches leave for the site, kept where
// they leave. A search takes a ticket when a worker picks it up; it leaves
// when every earlier ticket has left or given up its turn, and no sooner than
// the pace after the head of the one before was out. So searches held up
// together (a site that stalls, then answers all at once) still leave one a
// pace apart, in the order they were asked. The pace is shortened by the wait
// hook in test builds (query/wait.h), as the engine's own waits are.
class SearchPace {
 public:
  explicit SearchPace(std::chrono::microseconds pace) : m_pace(pace) {}
  SearchPace(const SearchPace&) = delete;
  SearchPace& operator=(const SearchPace&) = delete;

  std::uint64_t ticket();
  // Waits for the ticket's turn; false once the program is ending.
  bool leave(std::uint64_t ticket);
  // The ticket's request is out: the pace counts from now.
  void left(std::uint64_t ticket);
  // The ticket's fetch has ended: one that never left gives its turn on.
  void finished(std::uint64_t ticket);

  // One ticket's departure, as the fetch asks for it; finished when destroyed.
  class Departure final : public FetchDeparture {
   public:
    Departure(SearchPace& pace, std::uint64_t ticket) : m_pace(pace), m_ticket(ticket) {}
    ~Departure() override { m_pace.finished(m_ticket); }
    Departure(const Departure&) = delete;
    Departure& operator=(const Departure&) = delete;
    bool leaving() override { return m_pace.leave(m_ticket); }
    void left() override { m_pace.left(m_ticket); }

   private:
    SearchPace& m_pace;
    std::uint64_t m_ticket;
  };

 private:
  // The turn goes to the next ticket that has not given up. Under the lock.
  void passTurn();

  const std::chrono::microseconds m_pace;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_nextTicket = 1;
  std::uint64_t m_turn = 1;  // the ticket that may leave next
  bool m_leaving = false;    // it was let go and its head is not out yet
  std::set<std::uint64_t> m_givenUp;
  std::optional<std::chrono::steady_clock::time_point> m_lastLeft;
};

}  // namespace quorvane
