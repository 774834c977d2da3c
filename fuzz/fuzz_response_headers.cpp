// Response headers and addresses from outside: the Set-Cookie names, the cookie list
// lines, the cookie store's matching and the address parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/cookie_store.h"
#include "query/web_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<quorvane::StoredCookie> set;
  quorvane::StoredCookie c;
  if (quorvane::parseCookieListLine(bytes, c)) set.push_back(c);
  quorvane::CookieStore store;
  const std::string host = quorvane::Url_Host(bytes);
  store.merge(set, quorvane::cookieNamesSet(bytes), host);
  (void)store.valueFor(host, quorvane::Url_Path(bytes), bytes.starts_with("https://"));
  (void)quorvane::Url_Port(bytes);
  return 0;
}
