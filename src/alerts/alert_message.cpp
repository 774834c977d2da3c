#include "alerts/alert_message.h"

#include <sodium.h>

#include <algorithm>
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
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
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

void appendItems(std::string& out, const Event& e) {
  const std::size_t shown = std::min(e.items.size(), kTitlesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const EventItem& item = e.items[i];
    out += "\n· " + isolated(item.title);
    if (e.kind == EventKind::Indexed && item.timeToIndexMs) out += "（用时 " + duration(*item.timeToIndexMs) + "）";
  }
  if (e.items.size() > shown) out += "\n等 " + std::to_string(e.items.size()) + " 个";
}

void appendSummary(std::string& out, const SummaryFigures& f) {
  out += "\n共 " + std::to_string(f.total) + " 个：已收录 " + std::to_string(f.indexed) + " 个，未收录 " +
         std::to_string(f.notIndexed) + " 个，查询失败 " + std::to_string(f.failed) + " 个";
  out += "\n今日掉收录 " + std::to_string(f.drops) + " 个，" + eventKindWord(EventKind::Indexed) + " " +
         std::to_string(f.newlyIndexed) + " 个";
  if (f.medianTimeToIndexMs) out += "\n收录用时中位数 " + duration(*f.medianTimeToIndexMs);
}

std::string section(const Event& e) {
  std::string out = headline(e) + "（" + localClock(e.at) + "）";
  if (!e.text.empty()) out += "\n" + e.text;
  if (e.summary) appendSummary(out, *e.summary);
  appendItems(out, e);
  return out;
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

std::optional<Event> eventFromJson(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object() || j.value("version", 0) != 1) return std::nullopt;
  try {
    Event e;
    const std::string kind = j.at("event").get<std::string>();
    const auto k =
        std::find_if(kEventKinds.begin(), kEventKinds.end(), [&](EventKind c) { return kind == eventKindName(c); });
    if (k == kEventKinds.end()) return std::nullopt;
    e.kind = *k;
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

std::string messageText(const std::vector<Event>& events) {
  if (events.size() == 1) return "Quorvane " + section(events.front());
  std::string out = "Quorvane 提醒（" + std::to_string(events.size()) + " 条，稍后合并送出）";
  for (const Event& e : events) out += "\n\n" + section(e);
  return out;
}

std::string messageSubject(const std::vector<Event>& events) {
  if (events.size() == 1) return "Quorvane " + headline(events.front());
  return "Quorvane 提醒（" + std::to_string(events.size()) + " 条）";
}

RobotRequest robotRequest(const Channel& c, const std::vector<Event>& events, std::int64_t nowMs) {
  RobotRequest r;
  r.url = c.url;
  if (c.type == ChannelType::Webhook) {
    // One event a body; the sender hands a webhook one event at a time.
    r.body = events.empty() ? std::string("{}") : eventJson(events.front());
    return r;
  }
  std::string text = messageText(events);
  if (const std::optional<std::size_t> limit = textLimit(c)) text = std::string(cutUtf8(text, *limit));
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
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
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
  return "Date: " + std::string(date) + "\r\nFrom: <" + from + ">\r\nTo: " + to +
         "\r\nSubject: " + encodedWord(messageSubject(events)) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         crlf + "\r\n";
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
