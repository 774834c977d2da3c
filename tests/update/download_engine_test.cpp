#include "update/download_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_http_server.h"

namespace quorvane {

std::ostream& operator<<(std::ostream& out, DownloadResult r) { return out << static_cast<int>(r); }

namespace {

namespace fs = std::filesystem;
using testing::cut;
using testing::pause;
using testing::ScriptedHttpServer;
using testing::sendBytes;
using testing::silence;
using testing::Step;

constexpr std::int32_t kUntouched = 77;  // the figures' value before a run
constexpr std::int32_t kThreshold = 20480;

std::string fileBytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

const std::string kFile = fileBytes(1000);
const std::string kBigFile = fileBytes(100000);

std::string head(const std::string& statusLine, const std::string& fields) {
  return statusLine + "\r\n" + fields + "\r\n";
}
std::string ok(std::size_t length) {
  return head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(length) + "\r\n");
}
std::string partial(std::size_t from, std::size_t to, std::size_t complete) {
  return head("HTTP/1.1 206 Partial Content", "Content-Range: bytes " + std::to_string(from) + "-" +
                                                  std::to_string(to) + "/" + std::to_string(complete) +
                                                  "\r\nContent-Length: " + std::to_string(to - from + 1) + "\r\n");
}

// The bytes in pieces of the given size with a pause between them, so that
// they reach the engine as separate reads.
std::vector<Step> inPieces(const std::string& bytes, std::size_t size) {
  std::vector<Step> steps;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    steps.push_back(sendBytes(bytes.substr(at, size)));
    steps.push_back(pause(2));
  }
  return steps;
}

std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string freshRequest(std::uint16_t port) {
  return "GET /zujian/m_update.zip HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\nConnection: Keep-Alive\r\n\r\n\r\n";
}

std::string resumeRequest(std::uint16_t port, std::size_t offset) {
  return "GET /zujian/m_update.zip HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nRange: bytes=" +
         std::to_string(offset) + "-\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

class DownloadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-download-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    target = m_dir / "m_update.zip";
    temp = m_dir / "m_update.zip.tmp";
    setDownloadReceiveTimeoutForTesting(5);
  }
  void TearDown() override {
    setDownloadReceiveTimeoutForTesting(15);
    fs::remove_all(m_dir);
  }

  std::string address(std::uint16_t port) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/zujian/m_update.zip";
  }

  DownloadResult download(std::uint16_t port) {
    total = kUntouched;
    done = kUntouched;
    return Update_DownloadFile(address(port), target.string(), total, done, kThreshold);
  }

  fs::path m_dir;
  fs::path target;
  fs::path temp;
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> done{0};
};

struct Scenario {
  const char* name;
  std::optional<std::string> tempBefore;  // left by an earlier run: the request resumes
  std::vector<Step> answer;
  DownloadResult result;
  std::optional<std::string> targetAfter;  // nullopt: no file
  std::optional<std::string> tempAfter;
  std::int32_t totalAfter;
  std::int32_t doneAfter;
  std::int32_t receiveTimeout = 5;
};

std::vector<Scenario> scenarios() {
  using R = DownloadResult;
  const std::string f = kFile;
  const std::string stale(400, 'x');
  return {
      {"whole body with the head, connection kept open", {}, {sendBytes(ok(1000) + f)}, R::Complete, f, {}, 1000, 1000},
      {"body in many pieces",
       {},
       concat({{sendBytes(ok(kBigFile.size()))}, inPieces(kBigFile, 7000)}),
       R::Complete,
       kBigFile,
       {},
       100000,
       100000},
      {"head split over pieces", {}, concat({inPieces(ok(1000), 1), {sendBytes(f)}}), R::Complete, f, {}, 1000, 1000},
      {"resume answered 206 continues the file",
       f.substr(0, 400),
       {sendBytes(partial(400, 999, 1000) + f.substr(400, 100)), pause(5), sendBytes(f.substr(500))},
       R::Complete,
       f,
       {},
       1000,
       1000},
      {"resume answered 200 starts over", stale, {sendBytes(ok(1000) + f), cut()}, R::Complete, f, {}, 1000, 1000},
      {"resume answered 416 removes the stale piece",
       f,
       {sendBytes(head("HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */1000\r\nContent-Length: 0\r\n")),
        cut()},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"206 at another offset is refused",
       f.substr(0, 400),
       {sendBytes(partial(0, 999, 1000) + f), cut()},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"206 ending before the file does is refused",
       f.substr(0, 400),
       {sendBytes(partial(400, 699, 1000) + f.substr(400, 300)), cut()},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"301 leaves the earlier piece",
       f.substr(0, 400),
       {sendBytes(head("HTTP/1.1 301 Moved Permanently", "Location: http://127.0.0.1/x\r\nContent-Length: 0\r\n"))},
       R::NotAccepted,
       {},
       f.substr(0, 400),
       kUntouched,
       kUntouched},
      {"302",
       {},
       {sendBytes(head("HTTP/1.1 302 Found", "Location: /elsewhere\r\nContent-Length: 0\r\n"))},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"HTTP/1.0",
       {},
       {sendBytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + f), cut()},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"error page that mentions a 200",
       {},
       {sendBytes(head("HTTP/1.1 404 Not Found", "Content-Length: 21\r\n") + "<p>HTTP/1.1 200 OK</p>")},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
      {"early close", {}, {sendBytes(ok(1000) + f.substr(0, 500)), cut()}, R::SizeMismatch, {}, {}, 1000, 500},
      {"early close of a resume loses the earlier piece",
       f.substr(0, 400),
       {sendBytes(partial(400, 999, 1000) + f.substr(400, 300)), cut()},
       R::SizeMismatch,
       {},
       {},
       1000,
       700},
      {"silence longer than the time-out",
       {},
       {sendBytes(ok(1000) + f.substr(0, 500)), silence()},
       R::SizeMismatch,
       {},
       {},
       1000,
       500,
       1},
      {"silence before the head", {}, {silence()}, R::SizeMismatch, {}, {}, kUntouched, kUntouched, 1},
      {"more bytes than announced in the first piece",
       {},
       {sendBytes(ok(1000) + f + "EXTRA")},
       R::SizeMismatch,
       {},
       {},
       1000,
       1005},
      {"more bytes than announced in a later piece",
       {},
       {sendBytes(ok(1000) + f.substr(0, 500)), pause(5), sendBytes(f.substr(500) + "EXTRA")},
       R::SizeMismatch,
       {},
       {},
       1000,
       1005},
      {"no Content-Length, head alone",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "")), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"no Content-Length, body follows",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "") + f), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"malformed Content-Length",
       stale,
       {sendBytes(head("HTTP/1.1 200 OK", "Content-Length: 1000x\r\n") + f), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"negative Content-Length",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "Content-Length: -1000\r\n") + f), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"repeated and different Content-Length",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "Content-Length: 1000\r\nContent-Length: 900\r\n") + f), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"Content-Length of 2 GB",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "Content-Length: 2147483648\r\n") + f), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"chunked body",
       {},
       {sendBytes(head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "3e8\r\n" + f + "\r\n0\r\n\r\n"), cut()},
       R::SizeMismatch,
       {},
       {},
       kUntouched,
       kUntouched},
      {"empty file", {}, {sendBytes(ok(0))}, R::SizeMismatch, {}, {}, kUntouched, kUntouched},
      {"204 with a length",
       {},
       {sendBytes(head("HTTP/1.1 204 No Content", "Content-Length: 1000\r\n") + f)},
       R::NotAccepted,
       {},
       {},
       kUntouched,
       kUntouched},
  };
}

TEST_F(DownloadEngine, answersGoodAndBad) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    fs::remove(target);
    fs::remove(temp);
    if (s.tempBefore) writeFile(temp, *s.tempBefore);
    setDownloadReceiveTimeoutForTesting(s.receiveTimeout);

    ScriptedHttpServer server({s.answer});
    EXPECT_EQ(download(server.port()), s.result);
    server.stop();

    EXPECT_EQ(readFile(target), s.targetAfter);
    EXPECT_EQ(readFile(temp), s.tempAfter);
    EXPECT_EQ(total.load(), s.totalAfter);
    EXPECT_EQ(done.load(), s.doneAfter);
    const std::string expectedRequest =
        s.tempBefore ? resumeRequest(server.port(), s.tempBefore->size()) : freshRequest(server.port());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expectedRequest);
    EXPECT_FALSE(server.clientLingered());
  }
}

// What stands at the temporary or the target path and is no regular file goes
// (a link goes, not what it points to), and the download starts afresh.
TEST_F(DownloadEngine, neverWritesThroughLinksOrIntoOddFiles) {
  const fs::path outside = m_dir / "outside.txt";
  const struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"temporary file is a link to a file outside", [&] { fs::create_symlink(outside, temp); }},
      {"temporary file is a dangling link", [&] { fs::create_symlink(m_dir / "nowhere", temp); }},
      {"temporary file is a folder", [&] { fs::create_directories(temp / "inner"); }},
      {"temporary file is a pipe", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
      {"target is a link to a file outside", [&] { fs::create_symlink(outside, target); }},
      {"target is a folder", [&] { fs::create_directories(target / "inner"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::remove_all(target);
    writeFile(outside, "not yours");
    c.prepare();
    ScriptedHttpServer server({{sendBytes(ok(1000) + kFile)}});
    EXPECT_EQ(download(server.port()), DownloadResult::Complete);
    server.stop();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], freshRequest(server.port())) << "nothing is resumed from an odd file";
    EXPECT_EQ(readFile(outside), "not yours");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(readFile(target), kFile);
  }
}

// A server that keeps sending, but too slowly ever to finish, is given up at
// the overall deadline; what came is kept for a later resume.
TEST_F(DownloadEngine, aServerThatNeverFinishesMeetsTheDeadline) {
  setDownloadDeadlineForTesting(1);
  std::vector<Step> trickle = {sendBytes(ok(1000) + kFile.substr(0, 10))};
  for (int i = 0; i < 40; ++i) {
    trickle.push_back(pause(100));
    trickle.push_back(sendBytes(kFile.substr(10 + i, 1)));
  }
  trickle.push_back(cut());
  ScriptedHttpServer server({trickle});
  EXPECT_EQ(download(server.port()), DownloadResult::TimedOut);
  setDownloadDeadlineForTesting(0);
  server.stop();
  EXPECT_FALSE(fs::exists(target));
  const auto kept = readFile(temp);
  ASSERT_TRUE(kept.has_value());
  EXPECT_LT(kept->size(), 50u);
  EXPECT_EQ(*kept, kFile.substr(0, kept->size()));
}

TEST_F(DownloadEngine, replacesAnOlderTarget) {
  writeFile(target, "the old archive");
  ScriptedHttpServer server({{sendBytes(ok(1000) + kFile)}});
  EXPECT_EQ(download(server.port()), DownloadResult::Complete);
  EXPECT_EQ(readFile(target), kFile);
}

TEST_F(DownloadEngine, noConnectionLeavesEveryFileAsItWas) {
  // A bound port that nobody listens on refuses the connection.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(idle, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t length = sizeof sa;
  ::getsockname(idle, reinterpret_cast<sockaddr*>(&sa), &length);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/zujian/m_update.zip";

  const std::pair<std::string, DownloadResult> cases[] = {
      {refused, DownloadResult::ConnectFailed},
      {"http://no..such.host/m_update.zip", DownloadResult::ConnectFailed},
      // Refused before any connection: what would wrap, split or inject lines.
      {"http:/", DownloadResult::BadAddress},
      {"ftp://127.0.0.1/m_update.zip", DownloadResult::BadAddress},
      {"http://127.0.0.1:65616/m_update.zip", DownloadResult::BadAddress},  // 65616 wraps to 80
      {"http://127.0.0.1:0/m_update.zip", DownloadResult::BadAddress},
      {"http://127.0.0.1:80x/m_update.zip", DownloadResult::BadAddress},
      {"http://127.0.0.1/m_update.zip HTTP/1.1\r\nHost: evil\r\n\r\nGET /x", DownloadResult::BadAddress},
      {"http://127.0.0.1/a\nb", DownloadResult::BadAddress},
      {"http://127.0.0.1/a b", DownloadResult::BadAddress},
      {"http://:80/m_update.zip", DownloadResult::BadAddress},
  };
  for (const auto& [addr, expected] : cases) {
    writeFile(temp, "earlier piece");
    writeFile(target, "older target");
    total = kUntouched;
    EXPECT_EQ(Update_DownloadFile(addr, target.string(), total, done, kThreshold), expected) << addr;
    EXPECT_EQ(readFile(temp), "earlier piece");
    EXPECT_EQ(readFile(target), "older target");
    EXPECT_EQ(total.load(), kUntouched);
  }
  ::close(idle);
}

// Cutting the answer after every byte never yields a file; a whole answer
// afterwards gives the same bytes, fresh or resumed.
TEST_F(DownloadEngine, cutAtEveryPositionNeverRenamesAndTheNextRunCompletes) {
  const std::string body = fileBytes(40);
  const std::string fresh = head("HTTP/1.1 200 OK", "Content-Length: 40\r\nServer: quorvane-test/1.0\r\n") + body;
  const std::size_t kept = 15;
  const std::string resumed = partial(kept, 39, 40) + body.substr(kept);

  std::vector<std::vector<Step>> scripts;
  for (std::size_t at = 0; at < fresh.size(); ++at) scripts.push_back({sendBytes(fresh.substr(0, at)), cut()});
  for (std::size_t at = 0; at < resumed.size(); ++at) scripts.push_back({sendBytes(resumed.substr(0, at)), cut()});
  scripts.push_back({sendBytes(fresh)});
  scripts.push_back({sendBytes(resumed)});
  ScriptedHttpServer server(scripts);

  for (std::size_t at = 0; at < fresh.size(); ++at) {
    EXPECT_NE(download(server.port()), DownloadResult::Complete) << "fresh cut at " << at;
    EXPECT_FALSE(fs::exists(target)) << "fresh cut at " << at;
    EXPECT_FALSE(fs::exists(temp)) << "fresh cut at " << at;
  }
  for (std::size_t at = 0; at < resumed.size(); ++at) {
    writeFile(temp, body.substr(0, kept));
    EXPECT_NE(download(server.port()), DownloadResult::Complete) << "resume cut at " << at;
    EXPECT_FALSE(fs::exists(target)) << "resume cut at " << at;
    // Never anything but a true beginning of the file.
    const auto left = readFile(temp);
    if (left) {
      EXPECT_EQ(*left, body.substr(0, left->size())) << "resume cut at " << at;
    }
  }
  EXPECT_EQ(download(server.port()), DownloadResult::Complete);
  EXPECT_EQ(readFile(target), body);
  fs::remove(target);
  writeFile(temp, body.substr(0, kept));
  EXPECT_EQ(download(server.port()), DownloadResult::Complete);
  EXPECT_EQ(readFile(target), body);
  EXPECT_FALSE(fs::exists(temp));
  server.stop();
  EXPECT_EQ(server.requests().back(), resumeRequest(server.port(), kept));
}

// Sizes are 32-bit figures: a temporary file of 2 GB, or a resume that would
// pass 2 GB, is refused without wrapping. The files are sparse.
TEST_F(DownloadEngine, sizesOf2GbAndMoreAreRefused) {
  struct Case {
    const char* name;
    std::uintmax_t tempSize;
    std::vector<Step> answer;
    std::string request;  // empty: no request is sent
  };
  const std::uintmax_t nearly = 2147483000;
  const Case cases[] = {
      {"temporary file of 2 GB", std::uintmax_t{1} << 31, {}, ""},
      {"resume past 2 GB", nearly, {sendBytes(partial(nearly, nearly + 999, nearly + 1000) + kFile), cut()}, "resume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(temp, std::ios::binary); }
    fs::resize_file(temp, c.tempSize);
    ScriptedHttpServer server({c.answer});
    EXPECT_EQ(download(server.port()), DownloadResult::SizeMismatch);
    server.stop();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(total.load(), kUntouched);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], c.request.empty() ? "" : resumeRequest(server.port(), c.tempSize));
  }
}

// The window's timers read the figures while the download thread writes them.
TEST_F(DownloadEngine, figuresCanBeReadWhileTheDownloadRuns) {
  ScriptedHttpServer server({concat({{sendBytes(ok(kBigFile.size()))}, inPieces(kBigFile, 3000)})});
  DownloadProgress progress;
  progress.reset();
  std::atomic<bool> finished{false};
  std::int32_t lastSeen = 0;
  bool neverBackwards = true;
  std::thread timer([&] {
    while (!finished) {
      const std::int32_t seen = progress.bytesDone;
      neverBackwards = neverBackwards && seen >= lastSeen && seen <= 100000;
      lastSeen = seen;
      std::this_thread::yield();
    }
  });
  const DownloadResult result =
      Update_DownloadFile(address(server.port()), target.string(), progress.totalSize, progress.bytesDone, kThreshold);
  finished = true;
  timer.join();
  EXPECT_EQ(result, DownloadResult::Complete);
  EXPECT_TRUE(neverBackwards);
  EXPECT_EQ(progress.totalSize.load(), 100000);
  EXPECT_EQ(progress.bytesDone.load(), 100000);
  EXPECT_EQ(readFile(target), kBigFile);
}

}  // namespace
}  // namespace quorvane
