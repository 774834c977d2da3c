#include "alerts/alert_sender.h"

#include <algorithm>

#include "alerts/alert_message.h"
#include "core/local_time.h"
#include "core/outside_text.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

constexpr std::size_t kRobotAnswerCap = 64 * 1024;

SendResult fetchResult(const Channel& c, const WebAnswer& a) {
  switch (a.failure) {
    case FetchFailure::Untrusted:
      return {SendVerdict::Refused, "对方的 https 证书不受本机信任（也许是自签名证书），没有发送"};
    case FetchFailure::Unreachable:
    case FetchFailure::Cancelled:
      return {SendVerdict::Retry,
              "连不上" + (a.error.empty() ? std::string() : "（" + isolated(a.error) + "）") + "，稍后重发"};
    case FetchFailure::TooLarge:
      return {SendVerdict::Retry, "对方的回答太长，稍后重发"};
    case FetchFailure::None:
    case FetchFailure::HttpError:
      break;
  }
  return judgeRobotAnswer(c.type, a.status, a.body);
}

SendResult mailResult(const MailAnswer& a) {
  if (a.ok) return {SendVerdict::Sent, "已送出"};
  const std::string words = a.error.empty() ? std::string() : "（" + isolated(a.error) + "）";
  switch (a.failure) {
    case FetchFailure::Untrusted:
      return {SendVerdict::Refused, "邮件服务器的证书不受本机信任（也许是自签名证书），没有发送"};
    case FetchFailure::HttpError:
      if (a.code >= 500) {
        return {SendVerdict::Refused, "邮件服务器拒绝（" + std::to_string(a.code) + "）" + words};
      }
      return {SendVerdict::Retry, "邮件服务器暂时不收（" + std::to_string(a.code) + "）" + words + "，稍后重发"};
    case FetchFailure::None:
    case FetchFailure::Unreachable:
    case FetchFailure::Cancelled:
    case FetchFailure::TooLarge:
      break;
  }
  return {SendVerdict::Retry, "连不上邮件服务器" + words + "，稍后重发"};
}

std::string clockText(std::int64_t ms) {
  return formatLocalTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)), "HH:mm");
}

}  // namespace

std::int64_t retryDelayMs(int attempts) {
  std::int64_t delay = kFirstRetryMs;
  for (int i = 1; i < attempts && delay < kLongestRetryMs; ++i) delay *= 2;
  return std::min(delay, kLongestRetryMs);
}

SendResult deliver(const Channel& c, const std::vector<Event>& events, std::int64_t nowMs) {
  SendResult r;
  if (c.type == ChannelType::Email) {
    MailRequest m;
    m.server = c.server;
    m.implicitTls = c.implicitTls;
    m.port = c.port != 0 ? c.port : (c.implicitTls ? 465 : 587);
    m.user = c.user;
    m.password = c.password;
    m.from = c.user.find('@') != std::string::npos ? c.user : c.to.front();
    m.to = c.to;
    m.message = mailMessage(c, events, nowMs);
    r = mailResult(sendMail(m));
  } else {
    const RobotRequest request = robotRequest(c, events, nowMs);
    WebRequest w;
    w.address = request.url;
    w.method = 1;
    w.postData = request.body;
    w.ownContentType = "application/json; charset=utf-8";
    w.maxBytes = kRobotAnswerCap;
    r = fetchResult(c, webFetch(w));
  }
  r.explanation = withoutSecrets(std::move(r.explanation), c);
  return r;
}

SendResult sendTestMessage(const Channel& c, std::int64_t nowMs) {
  Event e;
  e.kind = EventKind::Warning;
  e.at = nowMs;
  e.text = "这是一条测试消息：收到它，说明提醒渠道 " + isolated(c.name) + " 设置正确。";
  return deliver(c, {e}, nowMs);
}

void AlertSender::setChannels(const std::vector<Channel>& channels) {
  std::vector<State> states;
  for (const Channel& c : channels) {
    const auto old = std::find_if(m_states.begin(), m_states.end(), [&](const State& s) { return s.channel == c; });
    if (old != m_states.end()) {
      states.push_back(std::move(*old));
    } else {
      states.push_back(State{c, RateLimiter(rateRulesFor(c.type)), 0, std::nullopt, {}});
    }
  }
  m_states = std::move(states);
}

void AlertSender::queue(const Event& event, std::int64_t now) {
  std::string json;
  for (const State& s : m_states) {
    if (!s.channel.wants(event.kind)) continue;
    if (json.empty()) json = eventJson(event);
    m_outbox.add(s.channel.name, json, now);
  }
}

std::int64_t AlertSender::sendDue(std::int64_t now) {
  std::int64_t next = 0;
  const auto later = [&](std::int64_t at) {
    if (at > 0 && (next == 0 || at < next)) next = at;
  };
  for (State& s : m_states) later(sendChannel(s, now));
  // Messages of a channel no longer set up wait a day for it to come back.
  for (const std::string& name : m_outbox.channels()) {
    if (std::none_of(m_states.begin(), m_states.end(), [&](const State& s) { return s.channel.name == name; })) {
      std::vector<std::int64_t> ids;
      for (const OutboxRow& row : m_outbox.olderThan(name, now - kGiveUpAfterMs)) ids.push_back(row.id);
      m_outbox.remove(ids);
    }
  }
  return next;
}

std::int64_t AlertSender::sendChannel(State& s, std::int64_t now) {
  const std::string& name = s.channel.name;
  std::vector<std::int64_t> stale;
  for (const OutboxRow& row : m_outbox.olderThan(name, now - kGiveUpAfterMs)) stale.push_back(row.id);
  if (!stale.empty()) {
    m_outbox.remove(stale);
    s.last = std::to_string(stale.size()) + " 条提醒一天内没能送出，已放弃";
  }
  if (s.stopped) return 0;
  while (true) {
    if (now < s.holdUntil) return s.holdUntil;
    std::vector<OutboxRow> rows = m_outbox.due(name, now);
    if (rows.empty()) return m_outbox.nextDue(name);
    const std::int64_t allowed = s.limiter.nextAllowed(now);
    if (allowed > now) return allowed;
    // A webhook's body is one event; the others take everything waiting, merged.
    if (s.channel.type == ChannelType::Webhook) rows.resize(1);
    std::vector<std::int64_t> ids;
    std::vector<Event> events;
    std::vector<std::int64_t> unreadable;
    int attempts = 0;
    for (const OutboxRow& row : rows) {
      if (std::optional<Event> e = eventFromJson(row.event)) {
        ids.push_back(row.id);
        events.push_back(std::move(*e));
        attempts = std::max(attempts, row.attempts);
      } else {
        unreadable.push_back(row.id);
      }
    }
    m_outbox.remove(unreadable);
    if (events.empty()) continue;

    const SendResult r = deliver(s.channel, events, now);
    s.limiter.record(now);
    switch (r.verdict) {
      case SendVerdict::Sent:
        m_outbox.remove(ids);
        s.last = clockText(now) + " 已送出";
        continue;  // a webhook may have more waiting
      case SendVerdict::Retry:
        m_outbox.retryLater(ids, attempts + 1, now + retryDelayMs(attempts + 1));
        s.last = clockText(now) + " " + r.explanation;
        return now + retryDelayMs(attempts + 1);
      case SendVerdict::TooMany:
        s.holdUntil = now + r.waitMs;
        s.last = clockText(now) + " " + r.explanation;
        return s.holdUntil;
      case SendVerdict::Refused:
        s.stopped = r.explanation;
        s.last = clockText(now) + " " + r.explanation;
        return 0;
    }
  }
}

std::vector<ChannelStatus> AlertSender::statuses() {
  std::vector<ChannelStatus> out;
  for (const State& s : m_states) {
    out.push_back({s.channel.name, s.channel.type, m_outbox.waiting(s.channel.name), s.stopped, s.last});
  }
  return out;
}

}  // namespace quorvane
