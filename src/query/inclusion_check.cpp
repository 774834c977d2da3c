#include "query/inclusion_check.h"

#include <algorithm>
#include <functional>

#include "core/addresses.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/text.h"

namespace quorvane {
namespace {

// The not-found marker sits among Chinese text whose lead bytes a plain find
// keeps stopping at; a skipping search steps over most of the page.
bool holdsNotFoundMarker(std::string_view body) {
  static const std::boyer_moore_horspool_searcher searcher(NotFoundMarker.begin(), NotFoundMarker.end());
  return std::search(body.begin(), body.end(), searcher) != body.end();
}

// The empty-title message of both checks; true when the title may be searched.
bool titleGiven(const std::string& title) {
  if (!title.empty()) return true;
  services().messageBox("宝贝全称不能为空", kMbExclamation, "提示");
  return false;
}

}  // namespace

std::string searchableTitle(std::string_view typed) {
  std::string title;
  title.reserve(typed.size());
  for (const char c : typed) {
    const bool lineBreak = c == '\r' || c == '\n';
    if (!lineBreak) {
      title += c;
    } else if (!title.empty() && title.back() != ' ') {
      title += ' ';
    }
  }
  return trimText(title);
}

std::string Search_BuildAddress(std::string_view title) {
  std::string key(title);
  std::replace(key.begin(), key.end(), ' ', '+');
  return addresses().site + "/search?searchKey=" + Text_UrlEncode(key) +
         "&searchType=1&filter=goods&frm=searchsuggestion";
}

SearchOutcome classifySearchAnswer(const WebAnswer& answer) {
  SearchOutcome outcome;
  switch (answer.ok ? FetchFailure::None : answer.failure) {
    case FetchFailure::None:
      if (!answer.ok) {
        outcome.reason = FailureReason::Unreachable;
        return outcome;
      }
      break;
    case FetchFailure::HttpError:
      outcome.reason = FailureReason::SiteError;
      outcome.status = answer.status;
      return outcome;
    case FetchFailure::TooLarge:  // no search page is that large
      outcome.reason = FailureReason::NotResultPage;
      return outcome;
    case FetchFailure::Unreachable:
    case FetchFailure::Cancelled:
      outcome.reason = FailureReason::Unreachable;
      return outcome;
  }
  const std::string_view body = answer.body;
  if (holdsNotFoundMarker(body)) {
    outcome.verdict = Verdict::NotIndexed;
    outcome.reason = FailureReason::None;
    return outcome;
  }
  outcome.reason = FailureReason::NotResultPage;
  const std::size_t start = body.find(CountStartMarker);
  if (start == std::string_view::npos) return outcome;  // neither marker: not a result page
  const std::size_t from = start + CountStartMarker.size();
  const std::size_t end = body.find(CountEndMarker, from);
  if (end == std::string_view::npos) return outcome;
  const std::string count = trimText(body.substr(from, end - from));
  // A count must be a count: digits, and no more of them than any count of goods has.
  constexpr std::size_t kLongestCount = 12;
  const bool digits = !count.empty() && count.size() <= kLongestCount &&
                      std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return outcome;
  outcome.verdict = Verdict::Indexed;
  outcome.reason = FailureReason::None;
  outcome.countText = count;
  return outcome;
}

std::string failureReasonText(const SearchOutcome& outcome) {
  switch (outcome.reason) {
    case FailureReason::None:
      return {};
    case FailureReason::Unreachable:
      return "无法连接到网站，请检查网络后重试";
    case FailureReason::SiteError:
      return "网站返回了错误（代码 " + std::to_string(outcome.status) + "），请稍后再试";
    case FailureReason::NotResultPage:
      return "网站返回的不是搜索结果（可能是验证页面），请放慢查询频率后再试";
  }
  return {};
}

SearchOutcome searchTitle(std::string_view title) {
  WebRequest request;
  request.address = Search_BuildAddress(title);
  request.decoding = kDecodeUtf8;
  request.maxBytes = kSearchAnswerCap;
  return classifySearchAnswer(webFetch(request));
}

void Check_Start() {
  services().setText(Ctl::编辑框_显示, "");
  startWorker(Check_Single);
}

void Check_Single() {
  WindowServices& s = services();
  const std::string title = searchableTitle(s.text(Ctl::编辑框_标题));
  if (!titleGiven(title)) return;
  s.appendText(Ctl::编辑框_显示, kCheckRunningText);
  const SearchOutcome outcome = searchTitle(title);
  switch (outcome.verdict) {
    case Verdict::NotIndexed:
      s.appendText(Ctl::编辑框_显示, kNotIndexedText);
      break;
    case Verdict::Failed:
      s.appendText(Ctl::编辑框_显示, std::string(kCheckFailedPrefix) + failureReasonText(outcome) + "\r\n");
      break;
    case Verdict::Indexed: {
      const long long count = textToInt(outcome.countText);
      std::string text = std::string(kIndexedText) + std::to_string(count);
      if (count >= 2) text += kPreciseAdvice;
      s.appendText(Ctl::编辑框_显示, text);
      break;
    }
  }
}

void Check_Precise() {
  const std::string title = searchableTitle(services().text(Ctl::编辑框_标题));
  if (!titleGiven(title)) return;
  Check_OpenInBrowser(title);
}

void Check_OpenInBrowser(std::string_view title) { services().openUrl(Search_BuildAddress(title)); }

}  // namespace quorvane
