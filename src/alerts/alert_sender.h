#pragma once

#include <cstdint>
#include <map>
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

// Now, on both clocks: the wall clock dates what is sent (a signature's
// timestamp, a row's age); the steady clock times every wait (retries, rate
// limits, holds), so a clock stepped back or forward delays nothing.
struct SendMoment {
  std::int64_t steadyMs = 0;
  std::int64_t wallMs = 0;
};

struct ChannelStatus {
  std::string name;
  ChannelType type = ChannelType::WeCom;
  int waiting = 0;                     // messages in the outbox
  std::optional<std::string> stopped;  // why the channel sends nothing until it is saved again
  std::string last;                    // what became of the last send, for the user
  bool operator==(const ChannelStatus&) const = default;
};

// Sends one message over the network and says what became of it (blocks;
// secrets never in the explanation). A chat robot's text must fit its limit
// (message_plan.h); a webhook takes one event; a mail takes any number.
SendResult deliverText(const Channel& channel, std::string_view text, std::int64_t wallMs);
SendResult deliver(const Channel& channel, const std::vector<Event>& events, std::int64_t wallMs);
// The names of the channels that want events of the kind.
std::vector<std::string> channelsWanting(const std::vector<Channel>& channels, EventKind kind);

// "发送测试消息": one message straight to the channel, not through the outbox.
SendResult sendTestMessage(const Channel& channel, std::int64_t wallMs);

// The outbox's sending, one round at a time, the time handed in: each
// channel's due messages go when its rate rules allow, merged into as few
// messages as its byte limit allows (a webhook gets one event a body); a row
// leaves the outbox once every message made of it was accepted, and what was
// accepted is never sent again, even while the outbox cannot be written. A row that
// cannot be read is set aside in a file beside the outbox, with a log line,
// and a channel whose rows fail to read or write does not keep the others
// from sending.
class AlertSender {
 public:
  explicit AlertSender(AlertOutbox& outbox) : m_outbox(outbox) {}

  // A channel kept unchanged keeps its state, unless it is named in `restart`
  // (saved again: a stopped channel tries again); a changed one starts afresh.
  void setChannels(const std::vector<Channel>& channels, const std::vector<std::string>& restart = {});
  // Into the outbox, once for every channel that wants the event, in one
  // transaction. Throws when the outbox cannot be written.
  void queue(const Event& event, std::int64_t wallMs);
  // Sends what is due; returns the next steady moment something may be due (0: nothing waits).
  std::int64_t sendDue(SendMoment now);
  std::vector<ChannelStatus> statuses();
  // Lines for the log since the last call (rows set aside, the outbox failing).
  std::vector<std::string> takeLog();

 private:
  struct State {
    Channel channel;
    RateLimiter limiter;
    std::int64_t holdUntil = 0;  // steady
    std::optional<std::string> stopped;
    std::string last;
    std::map<std::int64_t, int> partsSent;  // rows sent in part: how many of their parts were accepted
    std::string failing;                    // the outbox's last error for this channel, told once
    bool failedNow = false;                 // the outbox failed in this round
  };
  std::int64_t sendChannel(State& s, SendMoment now);
  void outboxFailed(State& s, const std::string& why, SendMoment now);
  // Deletes rows the platform accepted whole; while the outbox will not, they stay in mind.
  void removeAccepted(State& s, const std::vector<std::int64_t>& ids, SendMoment now);
  // Sends the rows' messages in order; returns the next moment to try, or -1 when all went.
  std::int64_t sendRows(State& s, const std::vector<OutboxRow>& rows, std::vector<Event>& events, SendMoment now);
  void setAside(const OutboxRow& row);

  AlertOutbox& m_outbox;
  std::vector<State> m_states;
  // Rows every message of which was accepted, until the outbox lets them go:
  // apart from their deletion, which may fail (the file busy, a read-only or full disk).
  std::map<std::int64_t, std::string> m_accepted;  // the row and its channel
  std::vector<std::string> m_log;
};

}  // namespace quorvane
