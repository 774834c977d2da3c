// Any page reduced for a viewer: valid UTF-8 within its size, every tag and
// attribute one of the harmless few, links to http(s) only, nesting bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "query/safe_html.h"
#include "query/text.h"

namespace {

const std::set<std::string> kTags = {"p",     "br",    "div",        "span",  "b",   "strong", "i",   "em",    "u",
                                     "h1",    "h2",    "h3",         "h4",    "h5",  "h6",     "ul",  "ol",    "li",
                                     "table", "thead", "tbody",      "tr",    "td",  "th",     "a",   "font",  "hr",
                                     "pre",   "code",  "blockquote", "small", "big", "sub",    "sup", "center"};
const std::set<std::string> kAttributes = {"href",    "align",  "color",       "size",        "colspan",
                                           "rowspan", "border", "cellpadding", "cellspacing", "width"};

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string safe = quorvane::safeHtml(page);
  if (safe.size() > quorvane::kSafeHtmlMaxBytes || !quorvane::isValidUtf8(safe)) std::abort();
  int depth = 0;
  std::size_t at = 0;
  while ((at = safe.find('<', at)) != std::string::npos) {
    ++at;
    const bool closing = at < safe.size() && safe[at] == '/';
    if (closing) ++at;
    std::string name;
    while (at < safe.size() && isNameChar(safe[at])) name += safe[at++];
    if (!kTags.count(name)) std::abort();
    while (at < safe.size() && safe[at] == ' ') {
      ++at;
      std::string attribute;
      while (at < safe.size() && isNameChar(safe[at])) attribute += safe[at++];
      if (closing || !kAttributes.count(attribute) || safe.compare(at, 2, "=\"") != 0) std::abort();
      const std::size_t end = safe.find('"', at + 2);
      if (end == std::string::npos) std::abort();
      const std::string value = safe.substr(at + 2, end - at - 2);
      if (value.find_first_of("<>") != std::string::npos) std::abort();
      if (attribute == "href") {
        std::string scheme = value.substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (scheme.rfind("http://", 0) != 0 && scheme.rfind("https://", 0) != 0) std::abort();
      }
      at = end + 1;
    }
    if (at >= safe.size() || safe[at] != '>') std::abort();
    if (closing) {
      --depth;
    } else if (name != "br" && name != "hr" && ++depth > quorvane::kSafeHtmlMaxDepth) {
      std::abort();
    }
  }
  return 0;
}
