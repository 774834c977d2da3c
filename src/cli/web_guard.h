#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace quorvane {

// Slows down whoever keeps offering wrong tokens, per client address (an IPv6
// address by its /64, which one client can fill). The first few wrong tries go
// free (an old link, a typing slip); after that each one makes the address
// wait, doubling up to a limit, and while it waits no token it offers is even
// looked at. A right token clears the address. The table of addresses is
// bounded: the one that failed longest ago makes room.
class WebAttemptGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeTries = 5;
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{600};
  static constexpr std::chrono::seconds kForgetAfter{3600};
  static constexpr std::size_t kMaxAddresses = 4096;

  // How long the address must still wait before a token it offers is looked at (0: not at all).
  std::chrono::milliseconds waitFor(const std::string& address, Clock::time_point now);
  void failed(const std::string& address, Clock::time_point now);
  void succeeded(const std::string& address);

  // The key an address is counted under.
  static std::string keyOf(const std::string& address);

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
