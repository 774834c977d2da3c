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

std::string Search_BuildAddress(std::string_view title) {
  std::string key(title);
  std::replace(key.begin(), key.end(), ' ', '+');
  return addresses().site + "/search?searchKey=" + Text_UrlEncode(key) +
         "&searchType=1&filter=goods&frm=searchsuggestion";
}

SearchOutcome classifySearchAnswer(const WebAnswer& answer) {
  SearchOutcome outcome;
  if (!answer.ok) return outcome;
  const std::string_view body = answer.body;
  if (holdsNotFoundMarker(body)) {
    outcome.verdict = Verdict::NotIndexed;
    return outcome;
  }
  const std::size_t start = body.find(CountStartMarker);
  if (start == std::string_view::npos) return outcome;  // neither marker: not a result page
  outcome.verdict = Verdict::Indexed;
  outcome.countText = TextBetween::Cut(body.substr(start), CountStartMarker, CountEndMarker);
  return outcome;
}

SearchOutcome searchTitle(std::string_view title) {
  WebRequest request;
  request.address = Search_BuildAddress(title);
  request.decoding = kDecodeUtf8;
  return classifySearchAnswer(webFetch(request));
}

void Check_Start() {
  services().setText(Ctl::编辑框_显示, "");
  startWorker(Check_Single);
}

void Check_Single() {
  WindowServices& s = services();
  const std::string title = trimText(s.text(Ctl::编辑框_标题));
  if (!titleGiven(title)) return;
  s.appendText(Ctl::编辑框_显示, kCheckRunningText);
  const SearchOutcome outcome = searchTitle(title);
  switch (outcome.verdict) {
    case Verdict::NotIndexed:
      s.appendText(Ctl::编辑框_显示, kNotIndexedText);
      break;
    case Verdict::Failed:
      s.appendText(Ctl::编辑框_显示, kCheckFailedText);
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
  const std::string title = trimText(services().text(Ctl::编辑框_标题));
  if (!titleGiven(title)) return;
  Check_OpenInBrowser(title);
}

void Check_OpenInBrowser(std::string_view title) { services().openUrl(Search_BuildAddress(title)); }

}  // namespace quorvane
