#include "alerts/alert_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "alerts/alert_message.h"
#include "alerts/message_plan.h"
#include "core/local_time.h"
#include "core/outside_text.h"
#include "core/plain_files.h"
#include "query/text.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

constexpr std::size_t kRobotAnswerCap = 64 * 1024;
constexpr const char* kSetAsideFileName = "alerts-set-aside.txt";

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

std::string clockText(std::int64_t wallMs) {
  return formatLocalTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(wallMs)), "HH:mm");
}

SendResult post(const Channel& c, const RobotRequest& request) {
  WebRequest w;
  w.address = request.url;
  w.method = 1;
  w.postData = request.body;
  w.ownContentType = "application/json; charset=utf-8";
  w.maxBytes = kRobotAnswerCap;
  SendResult r = fetchResult(c, webFetch(w));
  r.explanation = withoutSecrets(std::move(r.explanation), c);
  return r;
}

std::vector<std::int64_t> idsOf(const std::vector<OutboxRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const OutboxRow& r : rows) ids.push_back(r.id);
  return ids;
}

}  // namespace

std::int64_t retryDelayMs(int attempts) {
  std::int64_t delay = kFirstRetryMs;
  for (int i = 1; i < attempts && delay < kLongestRetryMs; ++i) delay *= 2;
  return std::min(delay, kLongestRetryMs);
}

SendResult deliverText(const Channel& c, std::string_view text, std::int64_t wallMs) {
  return post(c, robotRequest(c, text, wallMs));
}

SendResult deliver(const Channel& c, const std::vector<Event>& events, std::int64_t wallMs) {
  if (c.type == ChannelType::Webhook) return post(c, webhookRequest(c, events.front()));
  if (c.type != ChannelType::Email) return deliverText(c, messageText(events), wallMs);
  MailRequest m;
  m.server = c.server;
  m.implicitTls = c.implicitTls;
  m.port = c.port != 0 ? c.port : (c.implicitTls ? 465 : 587);
  m.user = c.user;
  m.password = c.password;
  m.from = c.user.find('@') != std::string::npos ? c.user : c.to.front();
  m.to = c.to;
  m.message = mailMessage(c, events, wallMs);
  SendResult r = mailResult(sendMail(m));
  r.explanation = withoutSecrets(std::move(r.explanation), c);
  return r;
}

SendResult sendTestMessage(const Channel& c, std::int64_t wallMs) {
  Event e;
  e.kind = EventKind::Warning;
  e.at = wallMs;
  e.text = "这是一条测试消息：收到它，说明提醒渠道 " + isolated(c.name) + " 设置正确。";
  return deliver(c, {e}, wallMs);
}

void AlertSender::setChannels(const std::vector<Channel>& channels, const std::vector<std::string>& restart) {
  std::vector<State> states;
  for (const Channel& c : channels) {
    const auto old = std::find_if(m_states.begin(), m_states.end(), [&](const State& s) { return s.channel == c; });
    if (old == m_states.end()) {
      states.push_back(State{c, RateLimiter(rateRulesFor(c.type)), 0, std::nullopt, {}, {}, {}});
      continue;
    }
    states.push_back(std::move(*old));
    State& kept = states.back();
    if (kept.stopped && std::find(restart.begin(), restart.end(), c.name) != restart.end()) {
      kept.stopped.reset();
      kept.last.clear();
      try {
        m_outbox.makeAllDue(c.name);
      } catch (const std::exception&) {
        // Then the rows go when their retry comes.
      }
    }
  }
  m_states = std::move(states);
}

std::vector<std::string> channelsWanting(const std::vector<Channel>& channels, EventKind kind) {
  std::vector<std::string> names;
  for (const Channel& c : channels) {
    if (c.wants(kind)) names.push_back(c.name);
  }
  return names;
}

void AlertSender::queue(const Event& event, std::int64_t wallMs) {
  std::vector<Channel> channels;
  for (const State& s : m_states) channels.push_back(s.channel);
  const std::vector<std::string> names = channelsWanting(channels, event.kind);
  if (!names.empty()) m_outbox.add(names, eventJson(event), wallMs);
}

std::int64_t AlertSender::sendDue(SendMoment now) {
  std::int64_t next = 0;
  const auto later = [&](std::int64_t at) {
    if (at > 0 && (next == 0 || at < next)) next = at;
  };
  for (State& s : m_states) {
    try {
      s.failedNow = false;
      later(sendChannel(s, now));
      if (!s.failedNow) s.failing.clear();
    } catch (const std::exception& e) {
      // The outbox failed for this channel: the others still send, and it tries again.
      outboxFailed(s, e.what(), now);
    }
    if (s.failedNow) later(now.steadyMs + kFirstRetryMs);
  }
  // Messages of a channel no longer set up wait a day for it to come back.
  try {
    for (const std::string& name : m_outbox.channels()) {
      if (std::none_of(m_states.begin(), m_states.end(), [&](const State& s) { return s.channel.name == name; })) {
        m_outbox.remove(idsOf(m_outbox.olderThan(name, now.wallMs - kGiveUpAfterMs)));
      }
    }
  } catch (const std::exception&) {
  }
  return next;
}

void AlertSender::outboxFailed(State& s, const std::string& why, SendMoment now) {
  if (why != s.failing) m_log.push_back("提醒渠道 " + isolated(s.channel.name) + " 的待发队列读写出错：" + why);
  s.failing = why;
  s.failedNow = true;
  s.last = clockText(now.wallMs) + " 待发队列读写出错，稍后再试";
}

void AlertSender::removeAccepted(State& s, const std::vector<std::int64_t>& ids, SendMoment now) {
  if (ids.empty()) return;
  try {
    m_outbox.remove(ids);
    for (const std::int64_t id : ids) m_accepted.erase(id);
  } catch (const std::exception& e) {
    // Kept in mind instead: never sent again, and the deletion is tried again.
    outboxFailed(s, e.what(), now);
  }
}

std::int64_t AlertSender::sendChannel(State& s, SendMoment now) {
  const std::string& name = s.channel.name;
  const std::vector<std::int64_t> stale = idsOf(m_outbox.olderThan(name, now.wallMs - kGiveUpAfterMs));
  if (!stale.empty()) {
    m_outbox.remove(stale);
    for (const std::int64_t id : stale) {
      s.partsSent.erase(id);
      m_accepted.erase(id);
    }
    s.last = std::to_string(stale.size()) + " 条提醒一天内没能送出，已放弃";
  }
  std::vector<std::int64_t> acceptedHere;
  for (const auto& [id, channel] : m_accepted) {
    if (channel == name) acceptedHere.push_back(id);
  }
  removeAccepted(s, acceptedHere, now);
  if (s.stopped) return 0;
  while (true) {
    if (now.steadyMs < s.holdUntil) return s.holdUntil;
    std::vector<OutboxRow> rows = m_outbox.due(name, now.steadyMs);
    // A row the platform accepted whole stays in the outbox only while its deletion fails: never again sent.
    std::erase_if(rows, [&](const OutboxRow& row) { return m_accepted.count(row.id) > 0; });
    if (rows.empty()) return m_outbox.nextDue(name, now.steadyMs);
    const std::int64_t allowed = s.limiter.nextAllowed(now.steadyMs);
    if (allowed > now.steadyMs) return allowed;
    std::vector<OutboxRow> readable;
    std::vector<Event> events;
    for (const OutboxRow& row : rows) {
      if (std::optional<Event> e = eventFromJson(row.event)) {
        readable.push_back(row);
        events.push_back(std::move(*e));
      } else {
        setAside(row);
      }
    }
    if (events.empty()) continue;
    // A webhook's body is one event; the others take everything waiting.
    if (s.channel.type == ChannelType::Webhook) {
      readable.resize(1);
      events.resize(1);
    }
    const std::int64_t next = sendRows(s, readable, events, now);
    if (next >= 0) return next;
  }
}

std::int64_t AlertSender::sendRows(State& s, const std::vector<OutboxRow>& rows, std::vector<Event>& events,
                                   SendMoment now) {
  std::vector<PlannedMessage> plan;
  if (const std::optional<std::size_t> limit = textLimit(s.channel)) {
    std::vector<int> partsSent;
    for (const OutboxRow& row : rows) partsSent.push_back(s.partsSent.count(row.id) ? s.partsSent[row.id] : 0);
    plan = planMessages(events, *limit, partsSent);
  } else {
    PlannedMessage all;
    for (std::size_t i = 0; i < rows.size(); ++i) all.finishes.push_back(i);
    plan.push_back(std::move(all));
  }
  int attempts = 0;
  for (const OutboxRow& row : rows) attempts = std::max(attempts, row.attempts);
  std::set<std::size_t> done;
  const auto unfinished = [&] {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!done.count(i)) ids.push_back(rows[i].id);
    }
    return ids;
  };

  for (const PlannedMessage& message : plan) {
    const std::int64_t allowed = s.limiter.nextAllowed(now.steadyMs);
    if (allowed > now.steadyMs) return allowed;
    const SendResult r = textLimit(s.channel) ? deliverText(s.channel, message.text, now.wallMs)
                                              : deliver(s.channel, events, now.wallMs);
    s.limiter.record(now.steadyMs);
    SendVerdict verdict = r.verdict;
    s.last = clockText(now.wallMs) + " " + r.explanation;
    if (verdict == SendVerdict::ClockOrRefused) {
      verdict = attempts + 1 < kClockRetries ? SendVerdict::Retry : SendVerdict::Refused;
      if (verdict == SendVerdict::Retry) s.last += "，稍后重发";
    }
    switch (verdict) {
      case SendVerdict::Sent: {
        // Kept in mind first, the outbox written after: a deletion that fails never sends it again.
        std::vector<std::int64_t> ids;
        for (const std::size_t i : message.finishes) {
          ids.push_back(rows[i].id);
          m_accepted[rows[i].id] = s.channel.name;
          s.partsSent.erase(rows[i].id);
          done.insert(i);
        }
        if (message.partOf) ++s.partsSent[rows[*message.partOf].id];
        s.last = clockText(now.wallMs) + " 已送出";
        removeAccepted(s, ids, now);
        break;
      }
      case SendVerdict::Retry:
      case SendVerdict::ClockOrRefused: {
        const std::int64_t at = now.steadyMs + retryDelayMs(attempts + 1);
        m_outbox.retryLater(unfinished(), attempts + 1, at);
        return at;
      }
      case SendVerdict::TooMany:
        s.holdUntil = now.steadyMs + r.waitMs;
        return s.holdUntil;
      case SendVerdict::Refused:
        s.stopped = r.explanation;
        return 0;
    }
  }
  return -1;
}

void AlertSender::setAside(const OutboxRow& row) {
  const std::string line =
      formatLocalTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(row.createdMs)),
                      "yyyy-MM-dd HH:mm:ss") +
      "\t" + row.channel + "\t" + row.event + "\n";
  bool kept = false;
  std::filesystem::path aside;
  if (m_outbox.file().has_parent_path()) {
    aside = m_outbox.file().parent_path() / kSetAsideFileName;
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      kept = writeAll(fd, line);
      kept = ::close(fd) == 0 && kept;
    }
  }
  m_outbox.remove({row.id});
  m_log.push_back(
      "提醒渠道 " + isolated(row.channel) + " 有一条待发提醒读不出来，已移出待发队列" +
      (kept ? "，原文存在 " + isolated(aside.string()) : "：" + isolated(sanitiseUtf8(cutUtf8(row.event, 200)))));
}

std::vector<ChannelStatus> AlertSender::statuses() {
  std::vector<ChannelStatus> out;
  for (const State& s : m_states) {
    int waiting = 0;
    try {
      waiting = m_outbox.waiting(s.channel.name);
    } catch (const std::exception&) {
    }
    out.push_back({s.channel.name, s.channel.type, waiting, s.stopped, s.last});
  }
  return out;
}

std::vector<std::string> AlertSender::takeLog() { return std::exchange(m_log, {}); }

}  // namespace quorvane
