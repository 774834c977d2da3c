#include "cli/web_site.h"

#include <algorithm>

#include "cli/web_api.h"
#include "cli/web_http.h"
#include "cli/web_request.h"
#include "core/clock.h"
#include "history/history_days.h"

namespace quorvane {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// A cookie without an end lasts as long as browsers keep any (400 days).
constexpr std::int64_t kLongestCookieSeconds = 400LL * 24 * 3600;

const char* kNoTokenText =
    "这个地址需要访问令牌。请在运行监测的电脑上用 quorvane-cli web token new 名字 生成一个链接，再用那个链接打开。";
const char* kBadTokenText =
    "这个令牌不能用：它不对、已经撤销或者已经过期。请在运行监测的电脑上用 quorvane-cli web token new 名字 "
    "生成新的链接。";

bool isApi(const std::string& path) { return path.starts_with("/api/"); }

// What every answer carries, refusals and errors included: the strict content
// policy, no referrer, no sniffing, no framing, no use by other sites, never kept.
AnswerFields everyAnswer() {
  return {{"Content-Security-Policy", contentSecurityPolicy()},
          {"Referrer-Policy", "no-referrer"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"Cache-Control", "no-store"}};
}

std::optional<ItemId> idOf(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  return std::stoll(text);  // the route's pattern allows digits only
}

const WebRow* rowOf(const WebSnapshot& s, ItemId id) {
  const auto found = std::find_if(s.rows.begin(), s.rows.end(), [id](const WebRow& r) { return r.id == id; });
  return found == s.rows.end() ? nullptr : &*found;
}

}  // namespace

WebSite::WebSite(WebBoard& board, const std::filesystem::path& tokenFile, const std::filesystem::path& historyFile,
                 Settings settings)
    : m_board(board),
      m_tokens(tokenFile),
      m_history(historyFile),
      m_settings(settings),
      m_context{settings.plainHttpBeyondLoopback},
      m_http(std::make_unique<WebHttp>(everyAnswer())) {
  routes();
}

WebSite::~WebSite() = default;

WebReply WebSite::answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter) {
  return m_http->answer(head, peer, peerPort, closeAfter);
}

std::string WebSite::refusal(int status) {
  switch (status) {
    case 400:
      return m_http->refusal(status, "这个请求的写法不对。\n");
    case 413:
      return m_http->refusal(status, "这里只能查看，不接收上传的内容。\n");
    case 414:
      return m_http->refusal(status, "地址太长了。\n");
    case 431:
      return m_http->refusal(status, "请求太大了。\n");
    case 503:
      return m_http->refusal(status, "现在请求太多，请稍后再试。\n");
    default:
      return m_http->refusal(status, "出错了，请稍后再试。\n");
  }
}

void WebSite::page(httplib::Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_content(html, kHtml);
}

WebSite::Cached WebSite::cached(const std::string& what, std::uint64_t version,
                                const std::function<std::string()>& render) {
  {
    std::lock_guard lock(m_cacheMutex);
    const auto found = m_cache.find(what);
    if (found != m_cache.end() && found->second.first == version) return found->second.second;
  }
  // Rendered outside the lock: two requests at a new version may both render, never wait on each other.
  auto made = std::make_shared<const std::string>(render());
  std::lock_guard lock(m_cacheMutex);
  auto& entry = m_cache[what];
  if (entry.first <= version) entry = {version, made};
  return made;
}

void WebSite::refuseAccess(const httplib::Request& req, httplib::Response& res, int status, const std::string& why,
                           bool clearCookie) {
  res.status = status;
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer realm=\"Quorvane\"");
  if (clearCookie) {
    res.set_header("Set-Cookie", std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                     (m_settings.tls ? "; Secure" : ""));
  }
  if (isApi(req.path)) {
    res.set_content(errorJson(why), kJson);
  } else if (req.path == "/metrics") {
    res.set_content(why + "\n", "text/plain; charset=utf-8");
  } else {
    page(res, messagePage(status == 429 ? "请稍后再试" : "需要访问令牌", why, m_context), status);
  }
}

bool WebSite::admit(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("这里只能查看。\n", "text/plain; charset=utf-8");
    return true;
  }
  if (req.path == "/healthz") return false;
  if (req.path == "/favicon.ico") {
    res.status = 204;
    return true;
  }

  const TargetToken link = splitTargetToken(req.target);
  std::optional<std::string> offered = link.token;
  bool fromCookie = false;
  if (!offered && req.has_header("Authorization")) offered = bearerToken(req.get_header_value("Authorization"));
  if (!offered && req.has_header("Cookie")) {
    offered = cookieValue(req.get_header_value("Cookie"), kCookieName);
    fromCookie = offered.has_value();
  }
  if (!offered) {
    refuseAccess(req, res, 401, kNoTokenText, false);
    return true;
  }
  const auto now = WebAttemptGuard::Clock::now();
  if (const auto wait = m_guard.waitFor(req.remote_addr, now); wait.count() > 0) {
    const auto seconds = (wait.count() + 999) / 1000;
    res.set_header("Retry-After", std::to_string(seconds));
    refuseAccess(req, res, 429, "错误的令牌试了太多次，请 " + std::to_string(seconds) + " 秒后再试。", false);
    return true;
  }
  const WebTokenChecker::Verdict verdict =
      looksLikeToken(*offered) ? m_tokens.check(*offered, toEpochMs(clockNow())) : WebTokenChecker::Verdict::Unknown;
  if (verdict != WebTokenChecker::Verdict::Valid) {
    m_guard.failed(req.remote_addr, now);
    refuseAccess(req, res, 401, kBadTokenText, fromCookie);
    return true;
  }
  m_guard.succeeded(req.remote_addr);
  if (!link.token) return false;

  // The link's token becomes the cookie, and the address forgets it.
  res.set_header("Set-Cookie", std::string(kCookieName) + "=" + *offered +
                                   "; Path=/; Max-Age=" + std::to_string(kLongestCookieSeconds) +
                                   "; HttpOnly; SameSite=Strict" + (m_settings.tls ? "; Secure" : ""));
  if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
    // Followed from another site: a redirect would carry that site's context, and the
    // browser would hold the strict cookie back. A page of our own goes on instead.
    res.status = 200;
    res.set_content(
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
        "content=\"0;url=" +
            htmlText(link.withoutToken) + "\"><title>Quorvane</title></head><body>正在打开…</body></html>",
        kHtml);
  } else {
    res.status = 303;
    res.set_header("Location", link.withoutToken);
  }
  return true;
}

void WebSite::routes() {
  using httplib::Request;
  using httplib::Response;
  m_http->set_pre_routing_handler([this](const Request& req, Response& res) {
    return admit(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  m_http->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("出错了，请稍后再试。\n", "text/plain; charset=utf-8");
  });
  m_http->set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
    if (res.status == 404 && res.body.empty()) {
      if (isApi(req.path)) {
        res.set_content(errorJson("没有这个地址"), kJson);
      } else {
        page(res, messagePage("找不到", "没有这个页面，或者这个宝贝已经不在列表里了。", m_context), 404);
      }
    }
    // Handled: the library then writes the body's Content-Length, or the client could not tell where the answer ends.
    return res.body.empty() ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  }));

  m_http->Get("/healthz", [](const Request&, Response& res) { res.set_content("ok\n", "text/plain; charset=utf-8"); });

  m_http->Get("/", [this](const Request&, Response& res) {
    const WebBoard::Current now = m_board.current();
    res.set_content(*cached("list", now.version, [&] { return listPage(*now.snapshot, m_context); }), kHtml);
  });
  m_http->Get(R"(/item/(\d+))", [this](const Request& req, Response& res) {
    const WebBoard::Current now = m_board.current();
    const std::optional<ItemId> id = idOf(req.matches[1]);
    const WebRow* row = id ? rowOf(*now.snapshot, *id) : nullptr;
    if (!row) {
      res.status = 404;
      return;
    }
    page(res, itemPage(*now.snapshot, *row, m_history.timeline(row->id), m_context));
  });
  m_http->Get("/trend", [this](const Request& req, Response& res) {
    const WebBoard::Current now = m_board.current();
    const int span = trendSpanOf(req.get_param_value("days"));
    res.set_content(
        *cached("trend" + std::to_string(span), now.version,
                [&] { return trendPage(m_history.trend(localDay(toEpochMs(clockNow())), span), span, m_context); }),
        kHtml);
  });

  m_http->Get("/api/v1/items", [this](const Request&, Response& res) {
    const WebBoard::Current now = m_board.current();
    res.set_content(*cached("items.json", now.version, [&] { return itemsJson(*now.snapshot, now.version); }), kJson);
  });
  m_http->Get(R"(/api/v1/items/(\d+))", [this](const Request& req, Response& res) {
    const WebBoard::Current now = m_board.current();
    const std::optional<ItemId> id = idOf(req.matches[1]);
    const WebRow* row = id ? rowOf(*now.snapshot, *id) : nullptr;
    if (!row) {
      res.status = 404;
      res.set_content(errorJson("列表里没有这个宝贝"), kJson);
      return;
    }
    const std::optional<ItemTimeline> timeline = m_history.timeline(row->id);
    if (!timeline) {
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content(errorJson("收录记录暂时读不出来，请稍后再试"), kJson);
      return;
    }
    res.set_content(itemJson(*row, *timeline), kJson);
  });
  m_http->Get("/api/v1/summary", [this](const Request&, Response& res) {
    const WebBoard::Current now = m_board.current();
    res.set_content(
        *cached("summary.json", now.version,
                [&] { return summaryJson(*now.snapshot, now.version, m_settings.plainHttpBeyondLoopback); }),
        kJson);
  });
  m_http->Get("/api/v1/trend", [this](const Request& req, Response& res) {
    const WebBoard::Current now = m_board.current();
    const int span = trendSpanOf(req.get_param_value("days"));
    const Cached json = cached("trend.json" + std::to_string(span), now.version, [&]() -> std::string {
      const auto days = m_history.trend(localDay(toEpochMs(clockNow())), span);
      return days ? trendJson(*days, span) : std::string();
    });
    if (json->empty()) {
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content(errorJson("收录记录暂时读不出来，请稍后再试"), kJson);
      return;
    }
    res.set_content(*json, kJson);
  });
  m_http->Get("/metrics", [this](const Request&, Response& res) {
    const WebBoard::Current now = m_board.current();
    res.set_content(*cached("metrics", now.version, [&] { return metricsText(*now.snapshot); }), kMetricsType);
  });
}

}  // namespace quorvane
