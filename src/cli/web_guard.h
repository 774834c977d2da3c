#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace quorvane {

// Slows down whoever keeps offering wrong tokens, by the group of addresses
// they come from: an IPv4 address with its /24 neighbours (one client can
// often use several of them), an IPv6 address by its /64 (which one client
// can fill). The first few wrong tries go free (an old link, a typing slip);
// after that each counted one makes the group's wrong tries wait, doubling up
// to a limit, and a wrong try while it waits is refused (429) and not counted.
//
// Only wrong tries are held: a valid token is let in whoever else shares its
// address (a home behind one router, a reverse proxy), and it does not clear
// the group either, so a guesser behind that address gains nothing from it.
// Guessing a token (32 random bytes) is hopeless anyway; the guard keeps a
// guesser from costing anything and tells him to stop. The table of groups is
// bounded: the one that failed longest ago makes room.
class WebAttemptGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeTries = 5;
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{600};
  static constexpr std::chrono::seconds kForgetAfter{3600};
  static constexpr std::size_t kMaxGroups = 4096;

  // A wrong token from the address: 0 when it counts and is answered as wrong (401); else how long the address's
  // group must still wait, and the try is refused (429) without counting.
  std::chrono::milliseconds failed(const std::string& address, Clock::time_point now);

  // The group an address is counted under.
  static std::string groupOf(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  std::mutex m_mutex;
  std::map<std::string, Record> m_records;
};

}  // namespace quorvane
