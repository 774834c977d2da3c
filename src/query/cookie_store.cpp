#include "query/cookie_store.h"

#include <algorithm>
#include <ctime>

#include "query/text.h"

namespace quorvane {
namespace {

bool domainMatches(const StoredCookie& c, std::string_view host) {
  if (host == c.domain) return true;
  return c.tailMatch && host.size() > c.domain.size() && host.ends_with(c.domain) &&
         host[host.size() - c.domain.size() - 1] == '.';
}

bool pathMatches(std::string_view cookiePath, std::string_view requestPath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool parseCookieListLine(std::string_view line, StoredCookie& out) {
  std::vector<std::string_view> f;
  while (f.size() < 6) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    f.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  std::string_view domain = f[0];
  if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  out.domain = asciiLower(domain);
  out.tailMatch = f[1] == "TRUE";
  out.path = std::string(f[2]);
  out.secure = f[3] == "TRUE";
  out.expires = textToInt(f[4]);
  out.name = std::string(f[5]);
  out.value = std::string(line);
  return !out.domain.empty() && !out.name.empty();
}

std::vector<std::string> cookieNamesSet(std::string_view headers) {
  std::vector<std::string> names;
  while (!headers.empty()) {
    const std::size_t eol = headers.find('\n');
    std::string_view line = headers.substr(0, eol);
    headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 1);
    if (line.size() < 11 || asciiLower(line.substr(0, 11)) != "set-cookie:") continue;
    line.remove_prefix(11);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::string_view name = line.substr(0, line.find_first_of("=;\r"));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::string CookieStore::valueFor(std::string_view host, std::string_view path, bool https) {
  const long long now = static_cast<long long>(std::time(nullptr));
  std::lock_guard lock(m_mutex);
  std::erase_if(m_cookies, [now](const StoredCookie& c) { return c.expires != 0 && c.expires <= now; });
  std::vector<const StoredCookie*> matching;
  for (const StoredCookie& c : m_cookies) {
    if (domainMatches(c, host) && pathMatches(c.path, path) && (https || !c.secure)) matching.push_back(&c);
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const StoredCookie* a, const StoredCookie* b) { return a->path.size() > b->path.size(); });
  std::string value;
  for (const StoredCookie* c : matching) {
    const std::size_t adds = (value.empty() ? 0 : 2) + c->name.size() + 1 + c->value.size();
    if (value.size() + adds > kCookieLineMaxBytes) continue;
    if (!value.empty()) value += "; ";
    value += c->name + "=" + c->value;
  }
  return value;
}

void CookieStore::merge(std::vector<StoredCookie> set, const std::vector<std::string>& namesSet,
                        std::string_view host) {
  std::lock_guard lock(m_mutex);
  for (const std::string& name : namesSet) {
    const bool kept = std::any_of(set.begin(), set.end(), [&](const StoredCookie& c) { return c.name == name; });
    if (!kept) {
      std::erase_if(m_cookies, [&](const StoredCookie& c) { return c.name == name && domainMatches(c, host); });
    }
  }
  for (StoredCookie& c : set) {
    if (c.name.size() + c.value.size() > kCookieMaxBytes) continue;
    c.order = ++m_taken;
    const std::string domain = c.domain;
    auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const StoredCookie& o) {
      return o.domain == c.domain && o.path == c.path && o.name == c.name;
    });
    if (same != m_cookies.end()) {
      *same = std::move(c);
    } else {
      m_cookies.push_back(std::move(c));
    }
    dropOldestBeyond(kCookiesPerDomain, domain);
  }
  dropOldestBeyond(kCookiesInAll, {});
}

// Keeps the newest `limit` cookies of the domain (of all domains when empty).
void CookieStore::dropOldestBeyond(std::size_t limit, std::string_view domain) {
  std::vector<std::uint64_t> orders;
  for (const StoredCookie& c : m_cookies) {
    if (domain.empty() || c.domain == domain) orders.push_back(c.order);
  }
  if (orders.size() <= limit) return;
  std::nth_element(orders.begin(), orders.begin() + static_cast<std::ptrdiff_t>(orders.size() - limit), orders.end());
  const std::uint64_t keepFrom = orders[orders.size() - limit];
  std::erase_if(m_cookies,
                [&](const StoredCookie& c) { return (domain.empty() || c.domain == domain) && c.order < keepFrom; });
}

void CookieStore::clear() {
  std::lock_guard lock(m_mutex);
  m_cookies.clear();
}

CookieStore& processCookies() {
  static CookieStore store;
  return store;
}

}  // namespace quorvane
