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
      showForCheck(check, std::string(kCheckFailedPrefix) + failureReasonText(outcome) + "\r\n");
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
