#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One cookie as an answer set it.
struct StoredCookie {
  std::string domain;      // lower case, no leading dot
  bool tailMatch = false;  // also sent to the domain's sub-domains
  std::string path;
  bool secure = false;
  long long expires = 0;  // seconds since 1970; 0: for the session
  std::string name;
  std::string value;
};

// Reads one line of libcurl's cookie list (Netscape format); false for a line that is none.
bool parseCookieListLine(std::string_view line, StoredCookie& out);
// The names of the cookies a raw header block sets (its Set-Cookie lines, any letter case).
std::vector<std::string> cookieNamesSet(std::string_view headers);

// The cookies of the whole process. libcurl cannot share a cookie jar between
// threads that run at once, so the jar is ours, behind a mutex.
class CookieStore {
 public:
  // The value of the Cookie line for one request: matching cookies, longest paths first.
  std::string valueFor(std::string_view host, std::string_view path, bool https);
  // Takes in what one answer from host set. A name the answer set that the
  // parsed list lacks was expired by the server: it goes.
  void merge(std::vector<StoredCookie> set, const std::vector<std::string>& namesSet, std::string_view host);
  void clear();

 private:
  std::mutex m_mutex;
  std::vector<StoredCookie> m_cookies;
};

CookieStore& processCookies();

}  // namespace quorvane
