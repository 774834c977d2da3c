#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "alerts/alert_settings.h"

namespace quorvane {

// What became of one send, and what to do next.
enum class SendVerdict {
  Sent,
  Retry,    // no answer, or the server failed (5xx): the same message again later
  TooMany,  // the platform asks us to slow down: hold the channel for waitMs
  Refused,  // a refusal that repeating cannot mend (a bad key or signature): stop the channel
};

struct SendResult {
  SendVerdict verdict = SendVerdict::Retry;
  std::string explanation;  // for the user, in Chinese; holds the platform's errcode and errmsg when given
  std::int64_t waitMs = 0;
};

// DingTalk answers "too many messages" with this code; it then waits ten minutes.
inline constexpr long kDingTalkTooMany = 130101;
inline constexpr std::int64_t kDingTalkTooManyWaitMs = 10 * 60'000;

// A robot's or webhook's answer: the HTTP status and the body, which the robot
// platforms fill with their own code and message. Never throws, whatever the body.
SendResult judgeRobotAnswer(ChannelType type, long status, std::string_view body);

}  // namespace quorvane
