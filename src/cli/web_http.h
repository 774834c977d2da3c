#pragma once

#include <httplib.h>

#include <string>

#include "cli/web_connections.h"

namespace quorvane {

// cpp-httplib's request parser, router and response writer, run on a request
// whose head the connection layer has already read whole: its own sockets and
// threads are never used, so a slow or idle client never holds a worker.
class WebHttp : public httplib::Server {
 public:
  WebHttp();
  // closeAfter: the connection ends after this answer whatever the client asked.
  WebReply answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter);
};

}  // namespace quorvane
