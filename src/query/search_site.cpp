#include "query/search_site.h"

#include <algorithm>
#include <functional>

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

SearchOutcome failed(FailureReason reason, long status = 0) {
  SearchOutcome outcome;
  outcome.reason = reason;
  outcome.status = status;
  return outcome;
}

// The answer of a fetch that brought no page to read.
FailureReason fetchFailureReason(FetchFailure f) {
  switch (f) {
    case FetchFailure::HttpError:
      return FailureReason::SiteError;
    case FetchFailure::TooLarge:  // no search page is that large
      return FailureReason::NotResultPage;
    case FetchFailure::None:
    case FetchFailure::Unreachable:
    case FetchFailure::Cancelled:
      break;
  }
  return FailureReason::Unreachable;
}

}  // namespace

std::string Search_BuildAddress(std::string_view title) {
  std::string key(title);
  std::replace(key.begin(), key.end(), ' ', '+');
  return addresses().site + "/search?searchKey=" + Text_UrlEncode(key) +
         "&searchType=1&filter=goods&frm=searchsuggestion";
}

SearchOutcome classifySearchAnswer(const WebAnswer& answer) {
  if (!answer.ok) {
    const FailureReason reason = fetchFailureReason(answer.failure);
    return failed(reason, reason == FailureReason::SiteError ? answer.status : 0);
  }
  const std::string_view body = answer.body;
  if (holdsNotFoundMarker(body)) {
    SearchOutcome outcome;
    outcome.verdict = Verdict::NotIndexed;
    outcome.reason = FailureReason::None;
    return outcome;
  }
  const std::size_t start = body.find(CountStartMarker);
  if (start == std::string_view::npos) return failed(FailureReason::NotResultPage);  // neither marker
  const std::size_t from = start + CountStartMarker.size();
  const std::size_t end = body.find(CountEndMarker, from);
  if (end == std::string_view::npos) return failed(FailureReason::NotResultPage);
  std::string count = trimText(body.substr(from, end - from));
  // A count must be a count: digits, and no more of them than any count of goods has.
  constexpr std::size_t kLongestCount = 12;
  const bool digits = !count.empty() && count.size() <= kLongestCount &&
                      std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return failed(FailureReason::NotResultPage);
  SearchOutcome outcome;
  outcome.verdict = Verdict::Indexed;
  outcome.reason = FailureReason::None;
  outcome.countText = std::move(count);
  return outcome;
}

SearchOutcome searchTitle(std::string_view title) {
  WebRequest request;
  request.address = Search_BuildAddress(title);
  request.decoding = kDecodeUtf8;
  request.maxBytes = kSearchAnswerCap;
  return classifySearchAnswer(webFetch(request));
}

}  // namespace quorvane
