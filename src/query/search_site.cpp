#include "query/search_site.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "core/addresses.h"
#include "query/text.h"

namespace quorvane {
namespace {

// The not-found marker sits among Chinese text whose lead bytes a plain find
// keeps stopping at; a skipping search steps over most of the page.
bool holdsNotFoundMarker(std::string_view body) {
  static const std::boyer_moore_horspool_searcher searcher(NotFoundMarker.begin(), NotFoundMarker.end());
  return std::search(body.begin(), body.end(), searcher) != body.end();
}

SearchOutcome failed(AnswerClass answer, long status = 0) {
  SearchOutcome outcome;
  outcome.answer = answer;
  outcome.status = status;
  return outcome;
}

// The answer of a fetch that brought no page to read.
AnswerClass fetchFailureClass(FetchFailure f) {
  switch (f) {
    case FetchFailure::HttpError:
      return AnswerClass::SiteError;
    case FetchFailure::TooLarge:  // no search page is that large
      return AnswerClass::Unrecognised;
    case FetchFailure::None:
    case FetchFailure::Unreachable:
    case FetchFailure::Cancelled:
    case FetchFailure::Untrusted:
      break;
  }
  return AnswerClass::Unreachable;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// A block page is short and says what it is near its top; what a long result
// page carries further down (scripts, recommendations) says nothing.
constexpr std::size_t kBlockPageHead = 64u << 10;

// The page's title, lower-cased; empty without one near the top.
std::string pageTitle(std::string_view head) {
  const std::string lower = asciiLower(head.substr(0, 8192));
  const std::size_t open = lower.find("<title");
  if (open == std::string::npos) return {};
  const std::size_t start = lower.find('>', open);
  if (start == std::string::npos) return {};
  const std::size_t end = lower.find("</title", start);
  if (end == std::string::npos) return {};
  return lower.substr(start + 1, end - start - 1);
}

// The path and query of an address, lower-cased (the host says nothing).
std::string addressPath(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::string_view rest = scheme == address.npos ? address : address.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  return slash == rest.npos ? std::string() : asciiLower(rest.substr(slash));
}

}  // namespace

bool looksLikeBlockPage(std::string_view body, std::string_view finalAddress) {
  // Sent to a login or verification page.
  if (containsAny(addressPath(finalAddress), {"login", "passport", "signin", "captcha", "verify", "punish", "/sec/",
                                              "security", "antispam", "denied"})) {
    return true;
  }
  const std::string_view head = body.substr(0, kBlockPageHead);
  // Its title says so.
  if (containsAny(pageTitle(head),
                  {"安全验证", "身份验证", "人机验证", "验证码", "请验证", "滑动验证", "登录", "拦截", "访问受限",
                   "访问过于频繁", "captcha", "verify", "security check", "login", "access denied"})) {
    return true;
  }
  // Its widgets are a captcha, a slider or a password box.
  return containsAny(asciiLower(head), {"captcha", "nc_token", "geetest", "slide-verify", "slider-verify",
                                        "type=\"password\"", "type='password'"}) ||
         containsAny(head, {"验证码", "滑块", "请完成验证", "请登录"});
}

bool isRefusal(const SearchOutcome& outcome) {
  return answerLook(outcome.answer).refusal ||
         (outcome.answer == AnswerClass::SiteError && (outcome.status == 403 || outcome.status == 429));
}

std::string Search_BuildAddress(std::string_view title) {
  std::string key(title);
  std::replace(key.begin(), key.end(), ' ', '+');
  return addresses().site + "/search?searchKey=" + Text_UrlEncode(key) +
         "&searchType=1&filter=goods&frm=searchsuggestion";
}

SearchOutcome classifySearchAnswer(const WebAnswer& answer) {
  if (!answer.ok) {
    const AnswerClass cause = fetchFailureClass(answer.failure);
    if (cause != AnswerClass::SiteError) return failed(cause);
    // An error status on a verification page is a block, whatever the status.
    if (answer.status != 403 && answer.status != 429 && looksLikeBlockPage(answer.body, answer.finalAddress)) {
      return failed(AnswerClass::Blocked, answer.status);
    }
    return failed(AnswerClass::SiteError, answer.status);
  }
  const std::string_view body = answer.body;
  if (holdsNotFoundMarker(body)) {
    SearchOutcome outcome;
    outcome.verdict = Verdict::NotIndexed;
    outcome.answer = AnswerClass::NotIndexed;
    return outcome;
  }
  const auto notAResult = [&] {
    return failed(looksLikeBlockPage(body, answer.finalAddress) ? AnswerClass::Blocked : AnswerClass::Unrecognised);
  };
  const std::size_t start = body.find(CountStartMarker);
  if (start == std::string_view::npos) return notAResult();  // neither marker
  const std::size_t from = start + CountStartMarker.size();
  const std::size_t end = body.find(CountEndMarker, from);
  if (end == std::string_view::npos) return notAResult();
  std::string count = trimText(body.substr(from, end - from));
  // A count must be a count: digits, and no more of them than any count of goods has.
  constexpr std::size_t kLongestCount = 12;
  const bool digits = !count.empty() && count.size() <= kLongestCount &&
                      std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return notAResult();
  SearchOutcome outcome;
  outcome.verdict = Verdict::Indexed;
  outcome.answer = AnswerClass::Indexed;
  outcome.countText = std::move(count);
  return outcome;
}

SearchOutcome searchTitle(std::string_view title, FetchDeparture* departure) {
  WebRequest request;
  request.address = Search_BuildAddress(title);
  request.decoding = kDecodeUtf8;
  request.maxBytes = kSearchAnswerCap;
  request.departure = departure;
  return classifySearchAnswer(webFetch(request));
}

}  // namespace quorvane
