#include "cli/web_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quorvane {

std::string WebAttemptGuard::keyOf(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  // An IPv4 address written as IPv6 is that IPv4 address.
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0) {
    char v4[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4);
    return v4;
  }
  std::memset(v6.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::chrono::milliseconds WebAttemptGuard::waitFor(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  const auto found = m_records.find(keyOf(address));
  if (found == m_records.end() || found->second.until <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(found->second.until - now);
}

void WebAttemptGuard::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  const std::string key = keyOf(address);
  auto found = m_records.find(key);
  if (found == m_records.end()) {
    if (m_records.size() >= kMaxAddresses) {
      auto oldest = std::min_element(m_records.begin(), m_records.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      m_records.erase(oldest);
    }
    found = m_records.emplace(key, Record{}).first;
  }
  Record& r = found->second;
  if (r.failures > 0 && now - r.last > kForgetAfter) r = Record{};
  ++r.failures;
  r.last = now;
  if (r.failures > kFreeTries) {
    const int doublings = std::min(r.failures - kFreeTries - 1, 20);
    const auto wait = std::min<std::chrono::seconds>(kFirstWait * (1LL << doublings), kLongestWait);
    r.until = now + wait;
  }
}

void WebAttemptGuard::succeeded(const std::string& address) {
  std::lock_guard lock(m_mutex);
  m_records.erase(keyOf(address));
}

}  // namespace quorvane
