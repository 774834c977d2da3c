#include "update/download_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {

std::ostream& operator<<(std::ostream& out, HeadState s) {
  const char* names[] = {"Incomplete", "Accepted", "Refused", "RangeRefused", "LengthUnusable"};
  return out << names[static_cast<int>(s)];
}

namespace {

TEST(DownloadAddress, splitsHostPortServerTextAndRequestPath) {
  struct Case {
    const char* address;
    const char* host;
    std::uint16_t port;
    const char* serverText;
    const char* requestPath;
  } cases[] = {
      {"http://up.example.com/zujian/m_update.zip", "up.example.com", 80, "up.example.com", "zujian/m_update.zip"},
      {"http://127.0.0.1:8080/a/b.zip", "127.0.0.1", 8080, "127.0.0.1:8080", "a/b.zip"},
      {"http://h/更新/包.zip", "h", 80, "h", "更新/包.zip"},
      // The server text is written anew, so a port with a leading zero does not
      // match the address and the whole address stays the path.
      {"http://h:08080/x", "h", 8080, "h:8080", "http://h:08080/x"},
      {"http://h", "h", 80, "h", "http://h"},
      {"http:/", "", 80, "", "http:/"},  // too few pieces: no host, the connection fails
  };
  for (const Case& c : cases) {
    const DownloadAddress a = parseDownloadAddress(c.address);
    EXPECT_EQ(a.host, c.host) << c.address;
    EXPECT_EQ(a.port, c.port) << c.address;
    EXPECT_EQ(a.serverText, c.serverText) << c.address;
    EXPECT_EQ(a.requestPath, c.requestPath) << c.address;
  }
}

TEST(DownloadRequest, freshAndResumeRequestsAreByteExact) {
  const DownloadAddress a = parseDownloadAddress("http://10.0.0.1:81/zujian/m_update.zip");
  EXPECT_EQ(freshRequest(a),
            "GET /zujian/m_update.zip HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: 10.0.0.1:81\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n\r\n");
  EXPECT_EQ(resumeRequest(a, 400),
            "GET /zujian/m_update.zip HTTP/1.1\r\n"
            "Host: 10.0.0.1:81\r\n"
            "Accept: */*\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Range: bytes=400-\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n");
}

struct HeadCase {
  const char* name;
  std::string answer;
  std::int64_t offset;
  HeadState state;
  std::int64_t bodyStart = 0;
  std::int64_t length = 0;
};

std::string head200(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

std::vector<HeadCase> headCases() {
  using S = HeadState;
  const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
  return {
      {"whole file", head200("Content-Length: 5\r\n") + "abcde", 0, S::Accepted, 0, 5},
      {"names in any case, blanks around the value", head200("content-LENGTH:   5 \t\r\n") + "ab", 0, S::Accepted, 0,
       5},
      {"repeated equal length", head200("Content-Length: 5\r\nContent-Length: 5\r\n"), 0, S::Accepted, 0, 5},
      {"empty file", head200("Content-Length: 0\r\n"), 0, S::LengthUnusable},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 0, S::Refused},
      {"created", "HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\n", 0, S::Refused},
      {"status without reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", 0, S::Accepted, 0, 1},
      {"largest size", head200("Content-Length: 2147483647\r\n"), 0, S::Accepted, 0, 2147483647},
      {"resume answered with the whole file", head200("Content-Length: 9\r\n"), 400, S::Accepted, 0, 9},
      {"206 continues at the offset", partial + "Content-Range: bytes 400-499/500\r\nContent-Length: 100\r\n\r\nxy",
       400, S::Accepted, 400, 100},
      {"206 with unknown complete length", partial + "Content-Length: 100\r\nContent-Range: bytes 400-499/*\r\n\r\n",
       400, S::Accepted, 400, 100},
      {"206 at another offset", partial + "Content-Range: bytes 0-499/500\r\nContent-Length: 500\r\n\r\n", 400,
       S::RangeRefused},
      {"206 ending before the file does", partial + "Content-Range: bytes 400-449/500\r\nContent-Length: 50\r\n\r\n",
       400, S::RangeRefused},
      {"206 whose range and length disagree",
       partial + "Content-Range: bytes 400-499/500\r\nContent-Length: 90\r\n\r\n", 400, S::RangeRefused},
      {"206 without a range", partial + "Content-Length: 100\r\n\r\n", 400, S::RangeRefused},
      {"206 with a malformed range", partial + "Content-Range: 400-499/500\r\nContent-Length: 100\r\n\r\n", 400,
       S::RangeRefused},
      {"416 is judged on its status line", "HTTP/1.1 416 Range Not Satisfiable\r\n", 1000, S::RangeRefused},
      {"301", "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n", 0, S::Refused},
      {"302 before its head is complete", "HTTP/1.1 302 Found\r\n", 0, S::Refused},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 0, S::Refused},
      {"error page that mentions a 200", "HTTP/1.1 404 Not Found\r\n\r\nHTTP/1.1 200 OK", 0, S::Refused},
      {"status line not at the start", "xHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 0, S::Refused},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 1\r\n\r\nx", 0, S::Refused},
      {"no length", head200("") + "body", 0, S::LengthUnusable},
      {"length with letters", head200("Content-Length: 12abc\r\n"), 0, S::LengthUnusable},
      {"negative length", head200("Content-Length: -5\r\n"), 0, S::LengthUnusable},
      {"signed length", head200("Content-Length: +5\r\n"), 0, S::LengthUnusable},
      {"empty length", head200("Content-Length:\r\n"), 0, S::LengthUnusable},
      {"list of lengths", head200("Content-Length: 5, 5\r\n"), 0, S::LengthUnusable},
      {"repeated different length", head200("Content-Length: 5\r\nContent-Length: 6\r\n"), 0, S::LengthUnusable},
      {"2 GB", head200("Content-Length: 2147483648\r\n"), 0, S::LengthUnusable},
      {"far beyond 64 bits", head200("Content-Length: 99999999999999999999999999\r\n"), 0, S::LengthUnusable},
      {"resume that would pass 2 GB",
       partial + "Content-Range: bytes 2147483000-2147483999/2147484000\r\nContent-Length: 1000\r\n\r\n", 2147483000,
       S::LengthUnusable},
      {"chunked body", head200("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 0, S::LengthUnusable},
      {"head not finished", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 0, S::Incomplete},
      {"nothing yet", "", 0, S::Incomplete},
      {"head beyond the size limit", head200("X-Filler: " + std::string(70000, 'f') + "\r\nContent-Length: 1\r\n"), 0,
       S::Refused},
  };
}

TEST(AnswerHeadReader, judgesTheHeadHoweverItIsSplit) {
  for (const HeadCase& c : headCases()) {
    const std::size_t blank = c.answer.find("\r\n\r\n");
    const std::string body = blank == std::string::npos ? "" : c.answer.substr(blank + 4);

    AnswerHeadReader whole(c.offset);
    EXPECT_EQ(whole.feed(c.answer), c.state) << c.name;
    if (c.state == HeadState::Accepted) {
      EXPECT_EQ(whole.bodyStart(), c.bodyStart) << c.name;
      EXPECT_EQ(whole.contentLength(), c.length) << c.name;
      EXPECT_EQ(whole.bodyPart(), body) << c.name;
    }

    // Two pieces split at every position, and one byte a piece.
    for (std::size_t at = 0; at <= c.answer.size() && c.answer.size() < 1000; ++at) {
      AnswerHeadReader split(c.offset);
      std::string fed = c.answer.substr(0, at);
      if (split.feed(fed) == HeadState::Incomplete) {
        fed = c.answer;
        split.feed(c.answer.substr(at));
      }
      ASSERT_EQ(split.state(), c.state) << c.name << " split at " << at;
      if (c.state == HeadState::Accepted) {
        EXPECT_EQ(split.contentLength(), c.length) << c.name;
        EXPECT_EQ(fed.size() - split.bodyPart().size(), blank + 4) << c.name << " split at " << at;
        EXPECT_EQ(body.substr(0, split.bodyPart().size()), split.bodyPart()) << c.name << " split at " << at;
      }
    }
    AnswerHeadReader trickle(c.offset);
    for (char ch : c.answer) {
      if (trickle.feed(std::string_view(&ch, 1)) != HeadState::Incomplete) break;
    }
    EXPECT_EQ(trickle.state(), c.state) << c.name << " one byte a piece";
  }
}

TEST(AnswerHeadReader, laterPiecesDoNotChangeAJudgedHead) {
  AnswerHeadReader r(0);
  ASSERT_EQ(r.feed(head200("Content-Length: 3\r\n") + "a"), HeadState::Accepted);
  EXPECT_EQ(r.feed("HTTP/1.0 404\r\n\r\n"), HeadState::Accepted);
  EXPECT_EQ(r.bodyPart(), "a");
}

}  // namespace
}  // namespace quorvane
