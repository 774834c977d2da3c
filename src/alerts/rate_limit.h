#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "alerts/alert_settings.h"

namespace quorvane {

// At most count messages in any window of windowMs.
struct RateRule {
  int count;
  std::int64_t windowMs;
};

// WeCom and DingTalk: 20 a minute; Feishu: 5 a second and 100 a minute; the
// webhook and e-mail: none.
std::vector<RateRule> rateRulesFor(ChannelType type);

// The sends of one channel, against its rules. Times in ms, from the caller.
class RateLimiter {
 public:
  explicit RateLimiter(std::vector<RateRule> rules) : m_rules(std::move(rules)) {}
  // The first moment at or after now when one more message may go.
  std::int64_t nextAllowed(std::int64_t now) const;
  void record(std::int64_t now);

 private:
  std::vector<RateRule> m_rules;
  std::deque<std::int64_t> m_sent;  // oldest first; only as many as the longest window needs
};

}  // namespace quorvane
