#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/web_connections.h"

namespace quorvane {

// Header fields as "name", "value".
using AnswerFields = std::vector<std::pair<std::string, std::string>>;

// cpp-httplib's request parser, router and response writer, run on a request
// whose head the connection layer has already read whole and checked: its own
// sockets and threads are never used, so a slow or idle client never holds a
// worker.
class WebHttp : public httplib::Server {
 public:
  // everyAnswer: the fields every answer carries, the library's, the errors'
  // and the refusals' alike; "Accept-Ranges: none" is added, as no range is
  // ever honoured.
  explicit WebHttp(AnswerFields everyAnswer);
  // closeAfter: the connection ends after this answer whatever the client asked.
  WebReply answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter);
  // Answers with `content`, rendered once for many requests: it goes to the
  // connection by reference (WebReply::body), never copied for one request.
  static void shareContent(httplib::Response& res, std::shared_ptr<const std::string> content, const char* type);
  // A whole answer refusing a request with `status` and a line of text; the connection ends after it.
  std::string refusal(int status, const std::string& text) const;

 private:
  AnswerFields m_everyAnswer;
};

}  // namespace quorvane
