#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// How an answer's body is converted: 0 as it came, 1 UTF-8 (invalid sequences
// replaced), 2 Big5 mapped to simplified. Any other value acts as 0.
enum ResponseDecoding { kDecodeNone = 0, kDecodeUtf8 = 1, kDecodeBig5 = 2 };

// One fetch's full outcome. ok: an answer came with a 2xx status.
struct WebAnswer {
  bool ok = false;
  long status = 0;
  std::string body;     // after the decoding
  std::string headers;  // the raw header block, lines separated by CR LF
};

struct WebRequest {
  std::string address;
  int method = 0;  // 访问方式: 0 GET, 1 POST, anything else is refused with a message
  std::string proxy;
  std::string extraHeaders;
  std::string postData;
  std::string cookies;
  int decoding = kDecodeNone;
};

// Fetches one page; safe from many threads at once.
WebAnswer Web_Fetch(const WebRequest& request);

// The classic call: the body after the decoding, empty when no request could be made.
std::string 网页_访问(std::string_view address, int 访问方式 = 0, std::string_view proxy = {},
                  std::string_view extraHeaders = {}, std::string_view postData = {}, std::string_view cookies = {},
                  int decoding = kDecodeNone, std::string* responseHeaders = nullptr);

std::string Url_Host(std::string_view address);
std::string Url_Path(std::string_view address);
int Url_Port(std::string_view address);

}  // namespace quorvane
