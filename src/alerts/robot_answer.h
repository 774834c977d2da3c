#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "alerts/alert_settings.h"

namespace quorvane {

// What became of one send, and what to do next.
enum class SendVerdict {
  Sent,
  Retry,    // no answer, busy, a server failure, a timestamp refused: the same message again later
  TooMany,  // the platform asks us to slow down: hold the channel for waitMs
  Refused,  // a refusal that repeating cannot mend (a bad key, signature or keyword): stop the channel
  // A refusal that a wrong clock also gives (Feishu says "signature or
  // timestamp" in one code): tried again a few times, as the clock is often
  // set right minutes after a boot, then the channel stops.
  ClockOrRefused,
};

struct SendResult {
  SendVerdict verdict = SendVerdict::Retry;
  std::string explanation;  // for the user, in Chinese; holds the platform's errcode and errmsg when given
  std::int64_t waitMs = 0;
};

// How often a ClockOrRefused answer is tried before the channel stops: the
// retries wait 1, 2 and 4 minutes.
inline constexpr int kClockRetries = 4;

// One platform code and what it means for the channel. When `messageHas` is
// set the row holds only for messages that contain it, in any case, before
// any ";solution" the platform adds (DingTalk gives 310000 for a bad signature,
// a missing keyword, an address off its list and a timestamp out of range
// alike, and its advice on a bad signature speaks of the timestamp).
struct PlatformCode {
  ChannelType type;
  long long code;
  const char* messageHas;
  SendVerdict verdict;
  const char* meaning;  // what the user reads before the platform's own words
  std::int64_t waitMs;  // TooMany: how long the platform wants us to wait
};

// The platforms' documented answers to a robot message; a code not listed is
// a refusal. Rows are tried in order, the first that matches counts.
inline constexpr PlatformCode kPlatformCodes[] = {
    {ChannelType::DingTalk, -1, nullptr, SendVerdict::Retry, "钉钉繁忙", 0},
    {ChannelType::DingTalk, 130101, nullptr, SendVerdict::TooMany, "钉钉说消息太多，十分钟后再发", 600'000},
    {ChannelType::DingTalk, 410100, nullptr, SendVerdict::TooMany, "钉钉说发得太快，十分钟后再发", 600'000},
    {ChannelType::DingTalk, 310000, "timestamp", SendVerdict::Retry, "钉钉说本机时间不准，请核对电脑的时间", 0},
    {ChannelType::DingTalk, 310000, "时间戳", SendVerdict::Retry, "钉钉说本机时间不准，请核对电脑的时间", 0},
    {ChannelType::DingTalk, 310000, "keyword", SendVerdict::Refused, "钉钉说消息里没有机器人要的关键词", 0},
    {ChannelType::DingTalk, 310000, "关键词", SendVerdict::Refused, "钉钉说消息里没有机器人要的关键词", 0},
    {ChannelType::DingTalk, 310000, "whitelist", SendVerdict::Refused, "钉钉说本机的 IP 不在机器人的白名单里", 0},
    {ChannelType::DingTalk, 310000, "白名单", SendVerdict::Refused, "钉钉说本机的 IP 不在机器人的白名单里", 0},
    {ChannelType::DingTalk, 310000, nullptr, SendVerdict::Refused, "钉钉说加签不对，请核对密钥", 0},
    {ChannelType::DingTalk, 300001, nullptr, SendVerdict::Refused, "钉钉说机器人地址不对", 0},
    {ChannelType::DingTalk, 400013, nullptr, SendVerdict::Refused, "钉钉说群已解散", 0},
    {ChannelType::DingTalk, 400101, nullptr, SendVerdict::Refused, "钉钉说机器人地址不对", 0},
    {ChannelType::WeCom, -1, nullptr, SendVerdict::Retry, "企业微信繁忙", 0},
    {ChannelType::WeCom, 6000, nullptr, SendVerdict::Retry, "企业微信繁忙", 0},
    {ChannelType::WeCom, 45033, nullptr, SendVerdict::Retry, "企业微信繁忙", 0},
    {ChannelType::WeCom, 45009, nullptr, SendVerdict::TooMany, "企业微信说发得太快，一分钟后再发", 60'000},
    {ChannelType::WeCom, 93000, nullptr, SendVerdict::Refused, "企业微信说机器人地址不对", 0},
    {ChannelType::Feishu, 11232, nullptr, SendVerdict::TooMany, "飞书说发得太快，一分钟后再发", 60'000},
    {ChannelType::Feishu, 19021, nullptr, SendVerdict::ClockOrRefused,
     "飞书说加签不对或本机时间不准，请核对密钥和电脑的时间", 0},
    {ChannelType::Feishu, 19024, nullptr, SendVerdict::Refused, "飞书说消息里没有机器人要的关键词", 0},
    {ChannelType::Feishu, 19022, nullptr, SendVerdict::Refused, "飞书说本机的 IP 不在机器人的白名单里", 0},
    {ChannelType::Feishu, 19001, nullptr, SendVerdict::Refused, "飞书说机器人地址不对", 0},
};

// The row for a platform's answer, or nullptr when the code is not listed.
const PlatformCode* platformCode(ChannelType type, long long code, std::string_view message);

// A robot's or webhook's answer: the HTTP status and the body, which the robot
// platforms fill with their own code and message. Never throws, whatever the body.
SendResult judgeRobotAnswer(ChannelType type, long status, std::string_view body);

}  // namespace quorvane
