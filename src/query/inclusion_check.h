#pragma once

#include <string>
#include <string_view>

#include "query/web_access.h"

namespace quorvane {

inline constexpr std::string_view NotFoundMarker = "抱歉哦！没有找到";
inline constexpr std::string_view CountStartMarker = "filter=goods&searchType=1&page=0\">";
inline constexpr std::string_view CountEndMarker = "&nbsp;宝贝</a>";

// What one search answer says about a title.
enum class Verdict { NotIndexed, Indexed, Failed };

// Why a check failed, in the terms a shop owner can act on.
enum class FailureReason {
  None,
  Unreachable,    // the site could not be reached: the network
  SiteError,      // the site answered with an error status
  NotResultPage,  // the page was no search result (perhaps a verification page)
};

struct SearchOutcome {
  Verdict verdict = Verdict::Failed;
  std::string countText;                              // the count between the count markers, digits only (Indexed only)
  FailureReason reason = FailureReason::Unreachable;  // Failed only
  long status = 0;                                    // the site's status for SiteError
};

// What went wrong, for the single check's text and the row's tooltip.
std::string failureReasonText(const SearchOutcome& outcome);

// A typed or pasted title as it is searched: line breaks become one space, and
// blanks at both ends go.
std::string searchableTitle(std::string_view typed);

// The search address of a title: spaces become "+", then every UTF-8 byte is escaped.
std::string Search_BuildAddress(std::string_view title);

// Reads a fetched answer: a failed fetch, or an answer with neither the
// not-found marker nor a count (the start marker, digits, the end marker), is a
// failed check.
SearchOutcome classifySearchAnswer(const WebAnswer& answer);

// Builds the address, fetches it (GET, UTF-8 answer) and classifies the answer.
SearchOutcome searchTitle(std::string_view title);

// The texts the single check appends to 编辑框_显示.
inline constexpr std::string_view kCheckRunningText = "正在查询...\r\n";
inline constexpr std::string_view kNotIndexedText = "真遗憾...这个宝贝木有被收录哦\r\n";
inline constexpr std::string_view kIndexedText = "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：";
inline constexpr std::string_view kPreciseAdvice = " [建议您进行精准核对哦]";
inline constexpr std::string_view kCheckFailedPrefix = "查询失败：";

// The single check: 按钮_查询 empties 编辑框_显示 and starts Check_Single on a
// worker, which searches the title of 编辑框_标题 and appends the verdict.
void Check_Start();
void Check_Single();
// The precise check: the same search opened in the browser.
void Check_Precise();
void Check_OpenInBrowser(std::string_view title);

}  // namespace quorvane
