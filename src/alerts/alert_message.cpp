#include "alerts/alert_message.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/local_time.h"
#include "core/outside_text.h"
#include "query/text.h"

namespace quorvane {
namespace {

using nlohmann::json;

std::string isoTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string localClock(std::int64_t ms) {
  return formatLocalTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)), "yyyy-MM-dd HH:mm");
}

std::string duration(std::int64_t ms) {
  const std::int64_t minutes = std::max<std::int64_t>(ms / 60'000, 0);
  if (minutes < 60) return std::to_string(minutes) + " 分钟";
  if (minutes < 48 * 60) return std::to_string(minutes / 60) + " 小时 " + std::to_string(minutes % 60) + " 分钟";
  return std::to_string(minutes / (24 * 60)) + " 天 " + std::to_string(minutes / 60 % 24) + " 小时";
}

std::string headline(const Event& e) {
  const std::string word = eventKindWord(e.kind);
  switch (e.kind) {
    case EventKind::Drop:
    case EventKind::Recovered:
    case EventKind::Indexed:
      return std::to_string(e.items.size()) + " 个宝贝" + word;
    case EventKind::Warning:
    case EventKind::Summary:
      break;
  }
  return word;
}

void appendItems(std::vector<std::string>& lines, const Event& e) {
  const std::size_t shown = std::min(e.items.size(), kTitlesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const EventItem& item = e.items[i];
    std::string line = "· " + isolated(item.title);
    if (e.kind == EventKind::Indexed && item.timeToIndexMs) line += "（用时 " + duration(*item.timeToIndexMs) + "）";
    lines.push_back(std::move(line));
  }
  if (e.items.size() > shown) lines.push_back("等 " + std::to_string(e.items.size()) + " 个");
}

void appendSummary(std::vector<std::string>& lines, const SummaryFigures& f) {
  lines.push_back("共 " + std::to_string(f.total) + " 个：已收录 " + std::to_string(f.indexed) + " 个，未收录 " +
                  std::to_string(f.notIndexed) + " 个，查询失败 " + std::to_string(f.failed) + " 个");
  lines.push_back(std::string("今日") + eventKindWord(EventKind::Drop) + " " + std::to_string(f.drops) + " 个，" +
                  eventKindWord(EventKind::Indexed) + " " + std::to_string(f.newlyIndexed) + " 个");
  if (f.medianTimeToIndexMs) lines.push_back("收录用时中位数 " + duration(*f.medianTimeToIndexMs));
}

// HMAC-SHA256 with a key of any length, base64.
std::string hmacBase64(std::string_view key, std::string_view message) {
  if (sodium_init() < 0) return {};
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  std::string out(sodium_base64_ENCODED_LEN(sizeof mac, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), mac, sizeof mac, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// Unique without asking anyone: the time and 64 random bits, at the sender's domain.
std::string messageId(std::string_view from, std::int64_t nowMs) {
  const std::size_t at = from.rfind('@');
  std::string domain = at == std::string_view::npos ? std::string() : std::string(from.substr(at + 1));
  const bool usable = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  if (!usable) domain = "quorvane.localhost";
  unsigned char random[8] = {};
  if (sodium_init() >= 0) randombytes_buf(random, sizeof random);
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return "<" + std::to_string(nowMs) + "." + hex + "@" + domain + ">";
}

json summaryJson(const SummaryFigures& f) {
  json j = {{"total", f.total},   {"indexed", f.indexed}, {"not_indexed", f.notIndexed},
            {"failed", f.failed}, {"drops", f.drops},     {"newly_indexed", f.newlyIndexed}};
  j["median_time_to_index_ms"] = f.medianTimeToIndexMs ? json(*f.medianTimeToIndexMs) : json(nullptr);
  return j;
}

}  // namespace

std::optional<std::size_t> textLimit(const Channel& channel) {
  switch (channel.type) {
    case ChannelType::WeCom:
      return channel.markdown ? kWeComMarkdownLimit : kWeComTextLimit;
    case ChannelType::DingTalk:
    case ChannelType::Feishu:
      return kLongTextLimit;
    case ChannelType::Webhook:
    case ChannelType::Email:
      break;
  }
  return std::nullopt;
}

// The webhook's body, version 1. Documented in the README: change it only
// together with the version number.
std::string eventJson(const Event& e) {
  json items = json::array();
  for (const EventItem& item : e.items) {
    json i = {{"title", item.title}, {"state", item.state}, {"count", item.count}};
    i["time_to_index_ms"] = item.timeToIndexMs ? json(*item.timeToIndexMs) : json(nullptr);
    if (item.row >= 0) i["row"] = item.row;
    items.push_back(std::move(i));
  }
  json j = {{"version", 1},   {"event", eventKindName(e.kind)}, {"time", isoTime(e.at)}, {"time_ms", e.at},
            {"pass", e.pass}, {"items", std::move(items)}};
  if (!e.text.empty()) j["text"] = e.text;
  if (e.summary) j["summary"] = summaryJson(*e.summary);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Whatever the text holds: a field of the wrong type is a json exception, caught here.
std::optional<Event> eventFromJson(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    if (j.value("version", 0) != 1) return std::nullopt;
    Event e;
    const std::optional<EventKind> kind = eventKindNamed(j.at("event").get<std::string>());
    if (!kind) return std::nullopt;
    e.kind = *kind;
    e.at = j.at("time_ms").get<std::int64_t>();
    e.pass = j.value("pass", 0);
    e.text = j.value("text", "");
    for (const json& i : j.at("items")) {
      EventItem item;
      item.title = i.at("title").get<std::string>();
      item.state = i.value("state", "");
      item.count = i.value("count", "");
      if (i.contains("time_to_index_ms") && i["time_to_index_ms"].is_number())
        item.timeToIndexMs = i["time_to_index_ms"].get<std::int64_t>();
      item.row = i.value("row", -1);
      e.items.push_back(std::move(item));
    }
    if (j.contains("summary") && j["summary"].is_object()) {
      const json& s = j["summary"];
      SummaryFigures f;
      f.total = s.value("total", 0);
      f.indexed = s.value("indexed", 0);
      f.notIndexed = s.value("not_indexed", 0);
      f.failed = s.value("failed", 0);
      f.drops = s.value("drops", 0);
      f.newlyIndexed = s.value("newly_indexed", 0);
      if (s.contains("median_time_to_index_ms") && s["median_time_to_index_ms"].is_number())
        f.medianTimeToIndexMs = s["median_time_to_index_ms"].get<std::int64_t>();
      e.summary = f;
    }
    return e;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string MessageSection::text() const {
  std::string out = heading;
  for (const std::string& line : lines) out += "\n" + line;
  return out;
}

MessageSection messageSection(const Event& e) {
  MessageSection s;
  s.heading = headline(e) + "（" + localClock(e.at) + "）";
  if (!e.text.empty()) s.lines.push_back(e.text);
  if (e.summary) appendSummary(s.lines, *e.summary);
  appendItems(s.lines, e);
  return s;
}

std::string messageText(const std::vector<Event>& events) {
  if (events.size() == 1) return std::string(kMessageStart) + " " + messageSection(events.front()).text();
  std::string out = std::string(kMessageStart) + " 提醒（" + std::to_string(events.size()) + " 条，稍后合并送出）";
  for (const Event& e : events) out += "\n\n" + messageSection(e).text();
  return out;
}

std::string messageSubject(const std::vector<Event>& events) {
  if (events.size() == 1) return std::string(kMessageStart) + " " + headline(events.front());
  return std::string(kMessageStart) + " 提醒（" + std::to_string(events.size()) + " 条）";
}

RobotRequest webhookRequest(const Channel& c, const Event& event) { return {c.url, eventJson(event)}; }

RobotRequest robotRequest(const Channel& c, std::string_view text, std::int64_t nowMs) {
  RobotRequest r;
  r.url = c.url;
  json body;
  switch (c.type) {
    case ChannelType::WeCom:
      body = c.markdown ? json{{"msgtype", "markdown"}, {"markdown", {{"content", text}}}}
                        : json{{"msgtype", "text"}, {"text", {{"content", text}}}};
      break;
    case ChannelType::DingTalk:
      body = {{"msgtype", "text"}, {"text", {{"content", text}}}};
      if (!c.secret.empty()) {
        r.url += (r.url.find('?') == std::string::npos ? "?" : "&");
        r.url += "timestamp=" + std::to_string(nowMs) + "&sign=" + Text_UrlEncode(dingTalkSign(nowMs, c.secret));
      }
      break;
    case ChannelType::Feishu:
      body = {{"msg_type", "text"}, {"content", {{"text", text}}}};
      if (!c.secret.empty()) {
        const std::int64_t seconds = nowMs / 1000;
        body["timestamp"] = std::to_string(seconds);
        body["sign"] = feishuSign(seconds, c.secret);
      }
      break;
    case ChannelType::Webhook:
    case ChannelType::Email:
      break;
  }
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

std::string mailMessage(const Channel& c, const std::vector<Event>& events, std::int64_t nowMs) {
  const auto encodedWord = [](std::string_view text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return "=?UTF-8?B?" + out + "?=";
  };
  const std::string from = c.user.find('@') != std::string::npos ? c.user : c.to.front();
  std::string to;
  for (const std::string& t : c.to) to += (to.empty() ? "" : ", ") + t;
  std::string body = messageText(events);
  // Lines end in CR LF on the wire; a lone "." line would end the mail early.
  std::string crlf;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n') {
      crlf += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '.') crlf += '.';
    } else if (body[i] != '\r') {
      crlf += body[i];
    }
  }
  if (!crlf.empty() && crlf.front() == '.') crlf.insert(crlf.begin(), '.');
  return "Date: " + mailDate(nowMs) + "\r\nMessage-ID: " + messageId(from, nowMs) + "\r\nFrom: <" + from +
         ">\r\nTo: " + to + "\r\nSubject: " + encodedWord(messageSubject(events)) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         crlf + "\r\n";
}

// Written by hand: strftime's %a and %b follow the locale, and the window
// runs under a Chinese one.
std::string mailDate(std::int64_t nowMs) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char date[96];
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return date;
}

std::string dingTalkSign(std::int64_t timestampMs, std::string_view secret) {
  return hmacBase64(secret, std::to_string(timestampMs) + "\n" + std::string(secret));
}

std::string feishuSign(std::int64_t timestampSeconds, std::string_view secret) {
  return hmacBase64(std::to_string(timestampSeconds) + "\n" + std::string(secret), "");
}

std::string withoutSecrets(std::string text, const Channel& c) {
  const auto hide = [&](std::string_view secret) {
    if (secret.size() < 4) return;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  };
  const std::size_t query = c.url.find('?');
  if (query != std::string::npos) hide(std::string_view(c.url).substr(query + 1));
  const std::size_t key = c.url.find("key=");
  if (key != std::string::npos) hide(std::string_view(c.url).substr(key + 4));
  // Feishu's token is the address's last part.
  const std::string_view path = std::string_view(c.url).substr(0, query);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() - slash > 16) hide(path.substr(slash + 1));
  hide(c.secret);
  hide(c.password);
  return text;
}

}  // namespace quorvane
