#include "alerts/robot_answer.h"

#include <nlohmann/json.hpp>

#include "core/outside_text.h"
#include "query/text.h"

namespace quorvane {
namespace {

constexpr std::size_t kMessageShown = 200;

SendResult result(SendVerdict verdict, std::string explanation, std::int64_t waitMs = 0) {
  return {verdict, std::move(explanation), waitMs};
}

// The platform's code and message, as they wrote them.
std::string platformWords(long long code, std::string_view message) {
  std::string words = "错误码 " + std::to_string(code);
  const std::string clean = sanitiseUtf8(cutUtf8(message, kMessageShown));
  if (!clean.empty()) words += "：" + isolated(clean);
  return words;
}

std::string_view afterwards(SendVerdict verdict) {
  switch (verdict) {
    case SendVerdict::Retry:
      return "，稍后重发";
    case SendVerdict::ClockOrRefused:  // the sender says whether it tries again
    case SendVerdict::Sent:
    case SendVerdict::TooMany:
    case SendVerdict::Refused:
      break;
  }
  return "";
}

}  // namespace

const PlatformCode* platformCode(ChannelType type, long long code, std::string_view message) {
  const std::string described = asciiLower(message.substr(0, message.find(";solution")));
  for (const PlatformCode& row : kPlatformCodes) {
    if (row.type != type || row.code != code) continue;
    if (row.messageHas && described.find(row.messageHas) == std::string::npos) continue;
    return &row;
  }
  return nullptr;
}

SendResult judgeRobotAnswer(ChannelType type, long status, std::string_view body) {
  if (status >= 500)
    return result(SendVerdict::Retry, "对方服务器出错（HTTP " + std::to_string(status) + "），稍后重发");
  if (status == 429) return result(SendVerdict::TooMany, "对方要求放慢（HTTP 429），一分钟后再发", 60'000);
  if (type == ChannelType::Webhook || type == ChannelType::Email) {
    if (status >= 200 && status <= 299) return result(SendVerdict::Sent, "已送出");
    return result(SendVerdict::Refused, "对方拒收（HTTP " + std::to_string(status) + "）");
  }

  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  const char* codeKey = type == ChannelType::Feishu ? "code" : "errcode";
  const char* messageKey = type == ChannelType::Feishu ? "msg" : "errmsg";
  long long code = 0;
  std::string message;
  bool coded = false;
  if (j.is_object()) {
    // Feishu's older answers name them StatusCode and StatusMessage.
    for (const char* key : {codeKey, "StatusCode"}) {
      if (j.contains(key) && j[key].is_number_integer()) {
        code = j[key].get<long long>();
        coded = true;
        break;
      }
    }
    for (const char* key : {messageKey, "StatusMessage"}) {
      if (j.contains(key) && j[key].is_string()) {
        message = j[key].get<std::string>();
        break;
      }
    }
  }
  if (!coded) {
    if (status >= 200 && status <= 299) return result(SendVerdict::Retry, "对方的回答看不懂，稍后重发");
    return result(SendVerdict::Refused, "对方拒收（HTTP " + std::to_string(status) + "）");
  }
  if (code == 0) return result(SendVerdict::Sent, "已送出");
  const std::string words = platformWords(code, message);
  if (const PlatformCode* known = platformCode(type, code, message)) {
    return result(known->verdict,
                  std::string(known->meaning) + "（" + words + "）" + std::string(afterwards(known->verdict)),
                  known->waitMs);
  }
  return result(SendVerdict::Refused, "机器人拒收（" + words + "）");
}

}  // namespace quorvane
