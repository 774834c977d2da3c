#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cli/web_board.h"
#include "cli/web_connections.h"
#include "cli/web_guard.h"
#include "cli/web_history.h"
#include "cli/web_pages.h"
#include "cli/web_sessions.h"
#include "cli/web_tokens.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane {

class WebHttp;

// What the web view answers: the pages, the API, the metrics and /healthz,
// each behind a token but /healthz. Nothing it answers changes anything.
// Until the monitor publishes its first snapshot (it reads its parameters
// first) /healthz answers and everything else says the monitor is starting.
//
// A token comes as "Authorization: Bearer" or once in a link (?token=...):
// then a session is opened, its cookie set (HttpOnly, SameSite=Strict) and the
// browser sent to the same page without the token in its address. Any valid
// credential a request carries lets it in; an empty one is no credential.
// Every answer carries a strict content policy, no referrer and no CORS; a
// request whose credentials are all wrong counts against its address
// (WebAttemptGuard).
class WebSite : public WebResponder {
 public:
  struct Settings {
    bool tls = false;
    bool plainHttpBeyondLoopback = false;
    WebTokenLog* log = nullptr;  // told about a token file that cannot be used
  };
  // The token file and the sessions' file beside it in the data folder.
  WebSite(WebBoard& board, const std::filesystem::path& tokenFile, const std::filesystem::path& historyFile,
          Settings settings);
  ~WebSite() override;
  WebSite(const WebSite&) = delete;
  WebSite& operator=(const WebSite&) = delete;

  WebReply answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter) override;
  std::string refusal(int status) override;

  static constexpr const char* kCookieName = "quorvane_session";
  // The cookie of earlier versions, which held the token itself: taken once and cleared.
  static constexpr const char* kTokenCookieName = "quorvane_token";
  static constexpr const char* kSessionsFileName = "web-sessions";

 private:
  using Cached = std::shared_ptr<const std::string>;
  // What a rendering was made for: the snapshot's version, and the day for what shows "today".
  using Stamp = std::pair<std::uint64_t, DayNumber>;

  void routes();
  // True when the request was answered here (refused, or sent on without the token in its address).
  bool admit(const httplib::Request& req, httplib::Response& res);
  void refuseAccess(const httplib::Request& req, httplib::Response& res, int status, const std::string& why);
  void starting(const httplib::Request& req, httplib::Response& res);
  std::string cookie(const char* name, const std::string& value, std::int64_t maxAgeSeconds) const;
  // The rendering of `what`, made once per stamp; nothing when `render` failed, and then nothing is kept.
  Cached cached(const std::string& what, Stamp stamp, const std::function<std::optional<std::string>()>& render);
  void page(httplib::Response& res, const std::string& html, int status = 200);

  WebBoard& m_board;
  WebTokenChecker m_tokens;
  WebSessions m_sessions;
  WebAttemptGuard m_guard;
  WebHistory m_history;
  Settings m_settings;
  PageContext m_context;
  std::unique_ptr<WebHttp> m_http;
  std::mutex m_cacheMutex;
  std::map<std::string, std::pair<Stamp, Cached>> m_cache;
};

}  // namespace quorvane
