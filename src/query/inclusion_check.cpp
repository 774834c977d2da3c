#include "query/inclusion_check.h"

#include "core/window_services.h"
#include "core/workers.h"
#include "query/text.h"

namespace quorvane {
namespace {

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
