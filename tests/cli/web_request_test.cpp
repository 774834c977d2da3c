// What the web view reads of a request before cpp-httplib does: where the
// head ends, whether it is well formed and what of it the library sees, the
// link's token and where the browser goes without it, cookies and bearer tokens.
#include "cli/web_request.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// frameHead reports Complete with headLength counted through the first blank line, or Incomplete
// or TooLarge with headLength 0. For example, "GET / HTTP/1.1\r\nHost: a\r\n\r\n" is 16 + 9 + 2 =
// 27 bytes. A second request queued behind the first is left out, so that case measures 18 bytes,
// not the whole buffer.
TEST(WebRequest, theHeadEndsAtTheFirstBlankLineWithinTheCap) {
  struct Case {
    const char* what;
    std::string received;
    // The cap limits where the end may lie, not only how much has arrived. A 100-byte buffer with
    // no blank line is TooLarge. So is a head whose blank line ends at byte 113 of a 100 cap (16 +
    // 3 + 90 + 4), even though the end was received.
    std::size_t cap;
    HeadFraming framing;
    // Expected headLength: 0 in every case that is not Complete.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FramedHead f = frameHead(c.received, c.cap);
    EXPECT_EQ(f.framing, c.framing);
    EXPECT_EQ(f.headLength, c.length);
  }
}

// The 41-byte head is cut at every point from 1 to 40, and each prefix must be Incomplete. The
// second call resumes from the earlier scanned count, so the resume point must not pass a blank
// line that had begun in the first piece. At cut 40 only the final LF is missing, and the blank
// line must still be found there.
TEST(WebRequest, aHeadThatTricklesInIsFoundWhereverItWasCut) {
  const std::string head = "GET /a HTTP/1.1\r\nHost: x\r\nCookie: a=b\r\n\r\n";
  for (std::size_t cut = 1; cut < head.size(); ++cut) {
    const FramedHead first = frameHead(head.substr(0, cut), 1024);
    ASSERT_EQ(first.framing, HeadFraming::Incomplete) << cut;
    // The third argument says how far the earlier call had already looked.
    const FramedHead whole = frameHead(head, 1024, first.scanned);
    EXPECT_EQ(whole.framing, HeadFraming::Complete) << cut;
    EXPECT_EQ(whole.headLength, head.size()) << cut;
  }
}

// checkHead either refuses with an HTTP status, leaving head empty, or returns refusal 0 and the
// head rewritten for the library. Announced or chunked bodies get 413, a target of kMaxTargetBytes
// gets 414 and one byte less passes, too many fields get 431, and anything malformed gets 400.
// Malformed includes LF without CR, folded lines, a space before the colon, bytes after the blank
// line and versions other than 1.0 and 1.1.
TEST(WebRequest, aHeadIsTakenOnlyWellFormedAndWithoutWhatTheLibraryWouldMisuse) {
  const std::string ok = "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* what;
    std::string head;
    int refusal;
    // The rewrite trims the spaces and tab around a value and drops Range, If-Range, Expect and
    // the library's REMOTE_ADDR and remote_port names, matched in any letter case. Other fields
    // pass byte for byte, non-ASCII values included.
    std::string taken;  // when taken: what the library reads
  } cases[] = {
      {"a plain request", ok + "\r\n", 0, ok + "\r\n"},
      {"HTTP/1.0, spaces around a value", "GET / HTTP/1.0\r\nAccept:  a b \t\r\n\r\n", 0,
       "GET / HTTP/1.0\r\nAccept: a b\r\n\r\n"},
      {"an empty body announced", ok + "Content-Length: 0\r\n\r\n", 0, ok + "Content-Length: 0\r\n\r\n"},
      {"a value of other bytes", ok + "X: \xE4\xB8\xAD\r\n\r\n", 0, ok + "X: \xE4\xB8\xAD\r\n\r\n"},
      {"ranges are never honoured", ok + "Range: bytes=-,-,-,0-1\r\nIf-Range: x\r\nrange: bytes=0-\r\n\r\n", 0,
       ok + "\r\n"},
      {"no body is awaited", ok + "Expect: 100-continue\r\n\r\n", 0, ok + "\r\n"},
      {"the library's own names", ok + "REMOTE_ADDR: 10.0.0.1\r\nremote_port: 1\r\n\r\n", 0, ok + "\r\n"},
      {"a body announced", "POST / HTTP/1.1\r\ncontent-length:  12\r\n\r\n", 413, ""},
      {"a chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 413, ""},
      {"a space before the colon", ok + "Content-Length : 38\r\n\r\n", 400, ""},
      {"a folded line", ok + "X-A: b\r\n c\r\n\r\n", 400, ""},
      {"a folded line with a tab", ok + "X-A: b\r\n\tc: d\r\n\r\n", 400, ""},
      {"a line without a colon", ok + "nocolon\r\n\r\n", 400, ""},
      {"an empty name", ok + ": x\r\n\r\n", 400, ""},
      {"a name with a slash", ok + "X/Y: z\r\n\r\n", 400, ""},
      {"a lone CR in a value", ok + "X: a\rb\r\n\r\n", 400, ""},
      {"a NUL in a value", ok + std::string("X: a\0b\r\n\r\n", 10), 400, ""},
      {"a length that is no number", ok + "Content-Length: 1e3\r\n\r\n", 400, ""},
      {"a negative length", ok + "Content-Length: -1\r\n\r\n", 400, ""},
      {"lines ending in LF alone", "GET / HTTP/1.1\nHost: a\n\n", 400, ""},
      {"one line ending in LF alone", ok + "X: y\n\r\n", 400, ""},
      {"a blank line first", "\r\n" + ok + "\r\n", 400, ""},
      {"a blank line alone", "\r\n", 400, ""},
      {"two spaces in the request line", "GET  / HTTP/1.1\r\n\r\n", 400, ""},
      {"no version", "GET /\r\n\r\n", 400, ""},
      {"another version", "GET / HTTP/2.0\r\n\r\n", 400, ""},
      {"a space in the target", "GET /a b HTTP/1.1\r\n\r\n", 400, ""},
      {"a byte beyond ASCII in the target", "GET /\xE4 HTTP/1.1\r\n\r\n", 400, ""},
      {"a method of other characters", "G(T / HTTP/1.1\r\n\r\n", 400, ""},
      {"TLS on the plain port", "\x16\x03\x01 not http\r\n\r\n", 400, ""},
      {"bytes after the blank line", ok + "\r\nGET", 400, ""},
      {"the longest target", "GET /" + std::string(kMaxTargetBytes - 1, 'a') + " HTTP/1.1\r\n\r\n", 0,
       "GET /" + std::string(kMaxTargetBytes - 1, 'a') + " HTTP/1.1\r\n\r\n"},
      {"a target too long", "GET /" + std::string(kMaxTargetBytes, 'a') + " HTTP/1.1\r\n\r\n", 414, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckedHead checked = checkHead(c.head);
    EXPECT_EQ(checked.refusal, c.refusal);
    EXPECT_EQ(checked.head, c.taken);
  }
  // ok already carries Host, so starting i at 1 makes many hold exactly kMaxHeaderFields fields.
  // One more field turns 0 into 431.
  std::string many = ok;
  for (std::size_t i = 1; i < kMaxHeaderFields; ++i) many += "X: y\r\n";
  EXPECT_EQ(checkHead(many + "\r\n").refusal, 0) << "as many fields as allowed";
  EXPECT_EQ(checkHead(many + "X: y\r\n\r\n").refusal, 431) << "one more";
}

// splitTargetToken takes out the token parameter, percent-decoded and with the last one winning,
// and keeps the other parameters in order. A target starting "//", "/\", a scheme, or holding a
// raw CR LF comes back as just "/", so a redirect to withoutToken cannot leave this site.
// Percent-encoded CR LF in another parameter is kept as it was sent.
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

// cookieValue matches the whole name only, so "xquorvane_token" does not count. It strips
// surrounding quotes, takes the first of two equal names and gives nullopt for an empty header.
// bearerToken accepts the scheme in any case and extra spaces, and refuses other schemes or a
// missing token. looksLikeToken accepts the 46-character form that newTokenText makes: 3 + 26 + 10
// + 2 + 5 characters.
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
