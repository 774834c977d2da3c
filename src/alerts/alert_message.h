#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_settings.h"
#include "core/notifier.h"

namespace quorvane {

// Titles named by one section of a message; the rest are counted ("等 N 个").
inline constexpr std::size_t kTitlesShown = 20;

// The platforms' byte limits on a message's text.
inline constexpr std::size_t kWeComTextLimit = 2048;
inline constexpr std::size_t kWeComMarkdownLimit = 4096;
inline constexpr std::size_t kLongTextLimit = 20000;  // DingTalk and Feishu
std::optional<std::size_t> textLimit(const Channel& channel);

// An event as stored in the outbox and sent to a webhook, and back.
std::string eventJson(const Event& event);
std::optional<Event> eventFromJson(std::string_view json);

// What a person reads of one event: its heading (what happened, when) and its
// lines (the warning's words, the summary's figures, the titles).
struct MessageSection {
  std::string heading;
  std::vector<std::string> lines;
  std::string text() const;
};
MessageSection messageSection(const Event& event);

// What a person reads: it starts with "Quorvane" (robots set to a keyword let
// it through), then one section per event, titles isolated.
inline constexpr std::string_view kMessageStart = "Quorvane";
std::string messageText(const std::vector<Event>& events);
std::string messageSubject(const std::vector<Event>& events);

// One request to a robot or a webhook: where, and the JSON body.
struct RobotRequest {
  std::string url;
  std::string body;
};
// A chat robot's request for a text that fits its limit (message_plan.h),
// signed as the platform asks when there is a secret (nowMs: the signature's
// timestamp). A webhook's request carries one event.
RobotRequest robotRequest(const Channel& channel, std::string_view text, std::int64_t nowMs);
RobotRequest webhookRequest(const Channel& channel, const Event& event);

// The whole mail (headers and body) for an e-mail channel. Its Date and
// Message-ID follow RFC 5322 whatever the locale.
std::string mailMessage(const Channel& channel, const std::vector<Event>& events, std::int64_t nowMs);
std::string mailDate(std::int64_t nowMs);

// Signatures. DingTalk: base64 of HMAC-SHA256 over timestamp "\n" secret keyed
// by the secret (the caller URL-encodes it). Feishu: base64 of HMAC-SHA256 over
// nothing, keyed by timestamp "\n" secret.
std::string dingTalkSign(std::int64_t timestampMs, std::string_view secret);
std::string feishuSign(std::int64_t timestampSeconds, std::string_view secret);

// A text with every secret of the channel replaced, for what the user sees.
std::string withoutSecrets(std::string text, const Channel& channel);

}  // namespace quorvane
