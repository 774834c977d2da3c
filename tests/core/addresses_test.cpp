/*
 * Checks isBrowserAddress against a table of addresses, each paired with whether it should be
 * handed to the browser; a failing case prints its address.
 */
#include "core/addresses.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(BrowserAddress, onlyWebAddressesReachTheBrowser) {
  // Accepted are http and https with an upper-case scheme, a port, an IP host or non-ASCII text;
  // rejected are other schemes, bare paths, options, a missing or empty host, spaces, CR/LF, a NUL
  // and a leading space.
  const std::pair<std::string_view, bool> cases[] = {
      {"http://www.tarnwick.com/quorvane/help.html", true},
      {"HTTPS://Example.com:8443/下载?a=1&b=%61", true},
      {"http://127.0.0.1:18080/help", true},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"tencent://message/?uin=1", false},
      {"smb://server/share", false},
      {"http://", false},
      {"http:///etc/passwd", false},
      {"http://:80/", false},
      {"http://a b/", false},
      {"http://a/\r\nb", false},
      {std::string_view("http://a/\0b", 11), false},
      {" http://a/", false},
      {"", false},
  };
  // The explicit length 11 keeps the embedded NUL in the view, so the check sees the bytes after
  // it.
  for (const auto& [address, browser] : cases) {
    EXPECT_EQ(isBrowserAddress(address), browser) << address;
  }
}

}  // namespace
}  // namespace quorvane
