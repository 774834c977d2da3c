#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "query/search_site.h"

namespace quorvane {

// What went wrong, in the shop owner's words, without the cause's name.
std::string failureExplanation(const SearchOutcome& outcome);
// The cause's name and what it means ("被拦截：网站要求验证或登录，…"), for the
// row's tooltip and the history.
std::string failureReasonText(const SearchOutcome& outcome);

// A typed or pasted title as it is searched: line breaks become one space, and
// blanks at both ends go.
std::string searchableTitle(std::string_view typed);

// The texts the single check appends to 编辑框_显示.
inline constexpr std::string_view kCheckRunningText = "正在查询...\r\n";
inline constexpr std::string_view kNotIndexedText = "真遗憾...这个宝贝木有被收录哦\r\n";
inline constexpr std::string_view kIndexedText = "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：";
inline constexpr std::string_view kPreciseAdvice = " [建议您进行精准核对哦]";
inline constexpr std::string_view kCheckFailedPrefix = "查询失败";

// The single check: 按钮_查询 empties 编辑框_显示 and starts Check_Single on a
// worker, which searches the title of 编辑框_标题 and appends the verdict. Only
// the latest check shows: a press while a check is under way supersedes it,
// and the earlier answer is dropped.
void Check_Start();
void Check_Single(std::uint64_t check);
// The precise check: the same search opened in the browser.
void Check_Precise();
void Check_OpenInBrowser(std::string_view title);

}  // namespace quorvane
