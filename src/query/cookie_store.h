#pragma once

#include <cstddef>
#include <cstdint>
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
  std::uint64_t order = 0;  // when the store took it in: the oldest go first
};

// Bounds as browsers keep them, so no site can make every later request fail:
// a cookie's name and value together, the cookies of one domain, all cookies,
// and the Cookie line sent (cookies that do not fit are left out of it).
inline constexpr std::size_t kCookieMaxBytes = 4096;
inline constexpr std::size_t kCookiesPerDomain = 50;
inline constexpr std::size_t kCookiesInAll = 1000;
inline constexpr std::size_t kCookieLineMaxBytes = 8192;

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
  void dropOldestBeyond(std::size_t limit, std::string_view domain);

  std::mutex m_mutex;
  std::vector<StoredCookie> m_cookies;
  std::uint64_t m_taken = 0;
};

CookieStore& processCookies();

}  // namespace quorvane
