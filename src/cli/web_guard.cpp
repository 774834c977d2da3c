#include "cli/web_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quorvane {

std::string WebAttemptGuard::groupOf(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    // An IPv4 address written as IPv6 is that IPv4 address.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) != 0) {
      std::memset(v6.s6_addr + 8, 0, 8);
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &v6, text, sizeof text);
      return std::string(text) + "/64";
    }
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
  } else if (inet_pton(AF_INET, address.c_str(), &v4) != 1) {
    return address;
  }
  reinterpret_cast<unsigned char*>(&v4)[3] = 0;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v4, text, sizeof text);
  return std::string(text) + "/24";
}

std::chrono::milliseconds WebAttemptGuard::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  const std::string group = groupOf(address);
  auto found = m_records.find(group);
  if (found == m_records.end()) {
    if (m_records.size() >= kMaxGroups) {
      auto oldest = std::min_element(m_records.begin(), m_records.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      m_records.erase(oldest);
    }
    found = m_records.emplace(group, Record{}).first;
  }
  Record& r = found->second;
  if (r.until > now) return std::chrono::ceil<std::chrono::milliseconds>(r.until - now);
  if (r.failures > 0 && now - r.last > kForgetAfter) r = Record{};
  ++r.failures;
  r.last = now;
  if (r.failures > kFreeTries) {
    const int doublings = std::min(r.failures - kFreeTries - 1, 20);
    r.until = now + std::min<std::chrono::seconds>(kFirstWait * (1LL << doublings), kLongestWait);
  }
  return std::chrono::milliseconds(0);
}

}  // namespace quorvane
