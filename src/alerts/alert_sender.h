#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_outbox.h"
#include "alerts/alert_settings.h"
#include "alerts/rate_limit.h"
#include "alerts/robot_answer.h"
#include "core/notifier.h"

namespace quorvane {

// A waiting message is tried again after 1 minute, doubling up to an hour, and
// given up a day after it was made.
inline constexpr std::int64_t kFirstRetryMs = 60'000;
inline constexpr std::int64_t kLongestRetryMs = 3'600'000;
inline constexpr std::int64_t kGiveUpAfterMs = 24 * 3'600'000LL;
std::int64_t retryDelayMs(int attempts);

struct ChannelStatus {
  std::string name;
  ChannelType type = ChannelType::WeCom;
  int waiting = 0;                     // messages in the outbox
  std::optional<std::string> stopped;  // why the channel sends nothing until it is changed
  std::string last;                    // what became of the last send, for the user
  bool operator==(const ChannelStatus&) const = default;
};

// Sends one channel's messages over the network and says what became of them
// (blocks; secrets never in the explanation).
SendResult deliver(const Channel& channel, const std::vector<Event>& events, std::int64_t nowMs);
// "发送测试消息": one message straight to the channel, not through the outbox.
SendResult sendTestMessage(const Channel& channel, std::int64_t nowMs);

// The outbox's worker logic, one round at a time, the time handed in: each
// channel's due messages go as one message (a webhook gets one event a body)
// when its rate rules allow; what the rules hold back waits and goes merged.
class AlertSender {
 public:
  explicit AlertSender(AlertOutbox& outbox) : m_outbox(outbox) {}

  // A channel kept unchanged keeps its state; a changed one starts afresh.
  void setChannels(const std::vector<Channel>& channels);
  // Into the outbox, once for every channel that wants the event.
  void queue(const Event& event, std::int64_t now);
  // Sends what is due; returns the next moment something may be due (0: nothing waits).
  std::int64_t sendDue(std::int64_t now);
  std::vector<ChannelStatus> statuses();

 private:
  struct State {
    Channel channel;
    RateLimiter limiter;
    std::int64_t holdUntil = 0;
    std::optional<std::string> stopped;
    std::string last;
  };
  std::int64_t sendChannel(State& s, std::int64_t now);

  AlertOutbox& m_outbox;
  std::vector<State> m_states;
};

}  // namespace quorvane
