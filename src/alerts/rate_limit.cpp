#include "alerts/rate_limit.h"

#include <algorithm>

namespace quorvane {

std::vector<RateRule> rateRulesFor(ChannelType type) {
  switch (type) {
    case ChannelType::WeCom:
    case ChannelType::DingTalk:
      return {{20, 60'000}};
    case ChannelType::Feishu:
      return {{5, 1'000}, {100, 60'000}};
    case ChannelType::Webhook:
    case ChannelType::Email:
      break;
  }
  return {};
}

std::int64_t RateLimiter::nextAllowed(std::int64_t now) const {
  std::int64_t at = now;
  for (const RateRule& rule : m_rules) {
    const auto n = static_cast<std::size_t>(rule.count);
    if (m_sent.size() < n) continue;
    // The send that must leave the window before one more fits.
    const std::int64_t oldest = m_sent[m_sent.size() - n];
    at = std::max(at, oldest + rule.windowMs);
  }
  return at;
}

void RateLimiter::record(std::int64_t now) {
  m_sent.push_back(now);
  std::size_t keep = 0;
  for (const RateRule& rule : m_rules) keep = std::max(keep, static_cast<std::size_t>(rule.count));
  while (m_sent.size() > keep) m_sent.pop_front();
}

}  // namespace quorvane
