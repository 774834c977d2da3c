#include "query/inclusion_check.h"

#include <atomic>
#include <cstdint>

#include "core/window_services.h"
#include "core/workers.h"
#include "query/text.h"

namespace quorvane {
namespace {

// The latest single check. A press of 查询收录 while a check is under way
// starts another; the earlier one's answer is then dropped, never shown under
// the later title. Changed on the window thread.
std::atomic<std::uint64_t> g_latestCheck{0};

// Appends to 编辑框_显示 only for the latest check; the test and the append
// happen in one piece on the window thread.
void showForCheck(std::uint64_t check, std::string_view text) {
  WindowServices& s = services();
  s.invoke([&] {
    if (check == g_latestCheck.load()) s.appendText(Ctl::编辑框_显示, text);
  });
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

std::string failureExplanation(const SearchOutcome& outcome) {
  switch (outcome.answer) {
    case AnswerClass::Indexed:
    case AnswerClass::NotIndexed:
    case AnswerClass::Unknown:
      return {};
    case AnswerClass::Unreachable:
      return "无法连接到网站，请检查网络后重试";
    case AnswerClass::SiteError:
      if (isRefusal(outcome)) {
        return "网站拒绝了查询（代码 " + std::to_string(outcome.status) + "），查询太频繁时会这样，程序会自动放慢";
      }
      return "网站返回了错误（代码 " + std::to_string(outcome.status) + "），请稍后再试";
    case AnswerClass::Blocked:
      return "网站要求验证或登录，查询太频繁时会这样，程序会自动放慢";
    case AnswerClass::Unrecognised:
      return "网站返回的页面不是搜索结果，也不是验证页面，网站可能改版了";
  }
  return {};
}

std::string failureReasonText(const SearchOutcome& outcome) {
  const std::string explanation = failureExplanation(outcome);
  if (explanation.empty()) return {};
  return std::string(answerClassName(outcome.answer)) + "：" + explanation;
}

void Check_Start() {
  const std::uint64_t check = ++g_latestCheck;
  services().setText(Ctl::编辑框_显示, "");
  startWorker([check] { Check_Single(check); });
}

void Check_Single(std::uint64_t check) {
  const std::string title = searchableTitle(services().text(Ctl::编辑框_标题));
  if (!titleGiven(title)) return;
  showForCheck(check, kCheckRunningText);
  const SearchOutcome outcome = searchTitle(title);
  switch (outcome.verdict) {
    case Verdict::NotIndexed:
      showForCheck(check, kNotIndexedText);
      break;
    case Verdict::Failed:
      showForCheck(check, std::string(kCheckFailedPrefix) + "（" + std::string(answerClassName(outcome.answer)) +
                              "）：" + failureExplanation(outcome) + "\r\n");
      break;
    case Verdict::Indexed: {
      const long long count = textToInt(outcome.countText);
      std::string text = std::string(kIndexedText) + std::to_string(count);
      if (count >= 2) text += kPreciseAdvice;
      showForCheck(check, text);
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
