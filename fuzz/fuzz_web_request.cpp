// What the web view reads of a request before anything else: the head's end
// (found the same however the bytes were cut), the head as the HTTP library is
// given it (CR LF lines only, no ranges, taken again unchanged), the link's token and where the
// browser is sent without it (always a path on this site, no line break), a
// cookie and a bearer token, and outside text made safe for a page.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/web_pages.h"
#include "cli/web_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kCap = 4096;

  const quorvane::FramedHead whole = quorvane::frameHead(bytes, kCap);
  if (whole.framing == quorvane::HeadFraming::Complete && (whole.headLength > kCap || whole.headLength > size)) {
    std::abort();
  }
  // The same bytes arriving in two pieces are framed the same.
  const std::size_t cut = size / 2;
  const quorvane::FramedHead first = quorvane::frameHead(bytes.substr(0, cut), kCap);
  if (first.framing == quorvane::HeadFraming::Incomplete) {
    const quorvane::FramedHead resumed = quorvane::frameHead(bytes, kCap, first.scanned);
    if (resumed.framing != whole.framing || resumed.headLength != whole.headLength) std::abort();
  }

  const quorvane::CheckedHead checked = quorvane::checkHead(bytes);
  if (checked.refusal == 0) {
    const std::string& head = checked.head;
    if (!head.ends_with("\r\n\r\n")) std::abort();
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
      if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) std::abort();
      if (head[i] == '\n' && i + 6 < head.size() && strncasecmp(head.data() + i + 1, "range:", 6) == 0) std::abort();
    }
    const quorvane::CheckedHead again = quorvane::checkHead(head);
    if (again.refusal != 0 || again.head != head) std::abort();
  } else if (checked.refusal != 400 && checked.refusal != 413 && checked.refusal != 414 && checked.refusal != 431) {
    std::abort();
  }

  const quorvane::TargetToken target = quorvane::splitTargetToken(bytes);
  const std::string& to = target.withoutToken;
  if (to.empty() || to[0] != '/' || to.starts_with("//") ||
      std::any_of(to.begin(), to.end(), [](char c) { return c <= 0x20 || c >= 0x7F || c == '\\'; })) {
    std::abort();
  }

  (void)quorvane::cookieValue(bytes, "quorvane_token");
  (void)quorvane::bearerToken(bytes);

  const std::string html = quorvane::htmlText(bytes);
  if (html.find_first_of("<>\"'") != std::string::npos) std::abort();
  if (std::any_of(html.begin(), html.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    std::abort();
  }
  return 0;
}
