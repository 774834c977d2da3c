// The web view's request path as a client's bytes take it, before any token is
// looked at and after: the head framed and checked (checkHead), then the site
// answers through cpp-httplib, or the head is refused. Whatever came, the
// answer is one well-formed HTTP/1.1 answer that says its length, is never
// partial (206, several ranges) and is never larger than the pages can be.
// A token of the dictionary opens the pages behind it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/web_board.h"
#include "cli/web_request.h"
#include "cli/web_site.h"
#include "cli/web_tokens.h"

namespace {

constexpr const char* kToken = "qv_fuzzfuzzfuzzfuzzfuzzfuzzfuzzfuzzfuzzfuzz";

struct Served {
  Served() {
    char made[] = "/tmp/fuzz_web_answer.XXXXXX";
    folder = mkdtemp(made);
    std::string problem;
    quorvane::WebTokenFile(folder).update(
        [](std::vector<quorvane::WebToken>& t) {
          t.push_back({"fuzz", quorvane::tokenHash(kToken), 0, std::nullopt});
          return true;
        },
        &problem);
    quorvane::WebSnapshot snapshot;
    for (int i = 1; i <= 3; ++i) {
      quorvane::WebRow row;
      row.id = i;
      row.number = i;
      row.title = "<b>宝贝</b> " + std::to_string(i);
      snapshot.rows.push_back(row);
    }
    board.publish(std::make_shared<const quorvane::WebSnapshot>(std::move(snapshot)));
    site = std::make_unique<quorvane::WebSite>(board, folder / quorvane::kWebTokensFileName, folder / "history.db",
                                               quorvane::WebSite::Settings{});
  }
  std::filesystem::path folder;
  quorvane::WebBoard board;
  std::unique_ptr<quorvane::WebSite> site;
};

// One answer: a status line, fields, a blank line, then exactly the body its Content-Length gives.
void checkAnswer(const std::string& answer, bool head) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) std::abort();
  const int status = std::atoi(answer.substr(9, 3).c_str());
  if (status < 200 || status > 599 || status == 206) std::abort();
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  const std::string fields = answer.substr(0, end + 2);
  if (fields.find("multipart/byteranges") != std::string::npos || fields.find("Content-Range") != std::string::npos) {
    std::abort();
  }
  if (fields.find("\r\nX-Frame-Options: DENY\r\n") == std::string::npos) std::abort();
  const std::size_t length = fields.find("\r\nContent-Length: ");
  const std::size_t body = answer.size() - end - 4;
  if (length == std::string::npos) {
    if (body != 0) std::abort();
    return;
  }
  const std::size_t said = std::stoul(fields.substr(length + 18));
  if (said > (1u << 20) || body != (head ? 0 : said)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Served served;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quorvane::FramedHead framed = quorvane::frameHead(bytes, 16 * 1024);
  if (framed.framing != quorvane::HeadFraming::Complete) return 0;
  const quorvane::CheckedHead checked = quorvane::checkHead(bytes.substr(0, framed.headLength));
  if (checked.refusal != 0) {
    checkAnswer(served.site->refusal(checked.refusal), false);
    return 0;
  }
  // What the library reads is itself a head that passes the check unchanged.
  const quorvane::CheckedHead again = quorvane::checkHead(checked.head);
  if (again.refusal != 0 || again.head != checked.head) std::abort();
  const quorvane::WebReply reply = served.site->answer(checked.head, "127.0.0.1", 1, false);
  // A body rendered once for many requests follows the head the connection sends.
  checkAnswer(reply.body ? reply.bytes + *reply.body : reply.bytes, checked.head.starts_with("HEAD "));
  return 0;
}
