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
#include "cli/web_tokens.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane {

class WebHttp;

// What the web view answers: the pages, the API, the metrics and /healthz,
// each behind a token but /healthz. Nothing it answers changes anything.
//
// A token comes as "Authorization: Bearer", as the cookie, or once in a link
// (?token=...): then the cookie is set (HttpOnly, SameSite=Strict) and the
// browser is sent to the same page without the token in its address. Every
// answer carries a strict content policy, no referrer and no CORS; a wrong
// token counts against the client's address (WebAttemptGuard).
class WebSite : public WebResponder {
 public:
  struct Settings {
    bool tls = false;
    bool plainHttpBeyondLoopback = false;
  };
  WebSite(WebBoard& board, const std::filesystem::path& tokenFile, const std::filesystem::path& historyFile,
          Settings settings);
  ~WebSite() override;
  WebSite(const WebSite&) = delete;
  WebSite& operator=(const WebSite&) = delete;

  WebReply answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter) override;
  std::string refusal(int status) override;

  static constexpr const char* kCookieName = "quorvane_token";

 private:
  using Cached = std::shared_ptr<const std::string>;

  void routes();
  // True when the request was answered here (refused, or sent on without the token in its address).
  bool admit(const httplib::Request& req, httplib::Response& res);
  void refuseAccess(const httplib::Request& req, httplib::Response& res, int status, const std::string& why,
                    bool clearCookie);
  // The rendering of `what` for the current snapshot, made once per snapshot version.
  Cached cached(const std::string& what, std::uint64_t version, const std::function<std::string()>& render);
  void page(httplib::Response& res, const std::string& html, int status = 200);

  WebBoard& m_board;
  WebTokenChecker m_tokens;
  WebAttemptGuard m_guard;
  WebHistory m_history;
  Settings m_settings;
  PageContext m_context;
  std::unique_ptr<WebHttp> m_http;
  std::mutex m_cacheMutex;
  std::map<std::string, std::pair<std::uint64_t, Cached>> m_cache;
};

}  // namespace quorvane
