// What the web view reads of a request before cpp-httplib does: where the
// head ends, whether it announces a body, the link's token and where the
// browser goes without it, cookies and bearer tokens.
#include "cli/web_request.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(WebRequest, theHeadEndsAtTheFirstBlankLineWithinTheCap) {
  struct Case {
    const char* what;
    std::string received;
    std::size_t cap;
    HeadFraming framing;
    std::size_t length;
  } cases[] = {
      {"CR LF", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 100, HeadFraming::Complete, 27},
      {"LF alone", "GET / HTTP/1.1\nHost: a\n\n", 100, HeadFraming::Complete, 24},
      {"a second request behind it", "GET / HTTP/1.1\r\n\r\nGET /x", 100, HeadFraming::Complete, 18},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", 100, HeadFraming::Incomplete, 0},
      {"a line break split from its pair", "GET / HTTP/1.1\r\n\r", 100, HeadFraming::Incomplete, 0},
      {"the cap reached with no end", std::string(100, 'a'), 100, HeadFraming::TooLarge, 0},
      {"the end beyond the cap", "GET / HTTP/1.1\r\nX: " + std::string(90, 'a') + "\r\n\r\n", 100,
       HeadFraming::TooLarge, 0},
      {"an empty body announced", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 100, HeadFraming::Complete, 37},
      {"a body announced", "POST / HTTP/1.1\r\ncontent-length:  12\r\n\r\n", 100, HeadFraming::HasBody, 40},
      {"a chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 100, HeadFraming::HasBody, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FramedHead f = frameHead(c.received, c.cap);
    EXPECT_EQ(f.framing, c.framing);
    EXPECT_EQ(f.headLength, c.length);
  }
}

TEST(WebRequest, aHeadThatTricklesInIsFoundWhereverItWasCut) {
  const std::string head = "GET /a HTTP/1.1\r\nHost: x\r\nCookie: a=b\r\n\r\n";
  for (std::size_t cut = 1; cut < head.size(); ++cut) {
    const FramedHead first = frameHead(head.substr(0, cut), 1024);
    ASSERT_EQ(first.framing, HeadFraming::Incomplete) << cut;
    const FramedHead whole = frameHead(head, 1024, first.scanned);
    EXPECT_EQ(whole.framing, HeadFraming::Complete) << cut;
    EXPECT_EQ(whole.headLength, head.size()) << cut;
  }
}

TEST(WebRequest, theLinksTokenIsTakenOutAndTheBrowserStaysOnThisSite) {
  struct Case {
    const char* target;
    std::optional<std::string> token;
    const char* without;
  } cases[] = {
      {"/?token=qv_abc", "qv_abc", "/"},
      {"/item/7?token=qv_abc&days=30", "qv_abc", "/item/7?days=30"},
      {"/trend?days=7&token=qv%5Fabc", "qv_abc", "/trend?days=7"},
      {"/trend?days=7", std::nullopt, "/trend?days=7"},
      {"/?token=a&token=b", "b", "/"},
      {"//evil.example/?token=x", "x", "/"},
      {"/\\evil.example?token=x", "x", "/"},
      {"http://evil.example/?token=x", "x", "/"},
      {"/?token=x&next=%0d%0aSet-Cookie:a", "x", "/?next=%0d%0aSet-Cookie:a"},
      {"/\r\nX: y?token=x", "x", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetToken t = splitTargetToken(c.target);
    EXPECT_EQ(t.token, c.token);
    EXPECT_EQ(t.withoutToken, c.without);
  }
}

TEST(WebRequest, cookiesAndBearerTokens) {
  EXPECT_EQ(cookieValue("a=1; quorvane_token=qv_x; b=2", "quorvane_token"), "qv_x");
  EXPECT_EQ(cookieValue("quorvane_token=\"qv_x\"", "quorvane_token"), "qv_x");
  EXPECT_EQ(cookieValue("xquorvane_token=qv_x", "quorvane_token"), std::nullopt);
  EXPECT_EQ(cookieValue("quorvane_token=first; quorvane_token=second", "quorvane_token"), "first");
  EXPECT_EQ(cookieValue("", "quorvane_token"), std::nullopt);
  EXPECT_EQ(bearerToken("Bearer qv_x"), "qv_x");
  EXPECT_EQ(bearerToken("bearer   qv_x  "), "qv_x");
  EXPECT_EQ(bearerToken("Basic qv_x"), std::nullopt);
  EXPECT_EQ(bearerToken("Bearer"), std::nullopt);
  EXPECT_TRUE(looksLikeToken("qv_abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE"));
  EXPECT_FALSE(looksLikeToken("short"));
  EXPECT_FALSE(looksLikeToken("qv_abc def ghi"));
  EXPECT_FALSE(looksLikeToken(std::string(200, 'a')));
}

}  // namespace
}  // namespace quorvane
