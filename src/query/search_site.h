#pragma once

#include <string>
#include <string_view>

#include "query/web_access.h"

namespace quorvane {

// The goods search's answer as the program reads it: the not-found marker, or
// the count of goods between its two markers. The stand-in site builds its
// pages from these same texts.
inline constexpr std::string_view NotFoundMarker = "抱歉哦！没有找到";
inline constexpr std::string_view CountStartMarker = "filter=goods&searchType=1&page=0\">";
inline constexpr std::string_view CountEndMarker = "&nbsp;宝贝</a>";

// What one search answer says about a title.
enum class Verdict { NotIndexed, Indexed, Failed };

// What kind of answer a check got: the verdict, and for a failed check its
// cause in the terms a shop owner can act on. The numbers are kept with each
// check in the history: never renumber them, only add.
enum class AnswerClass : int {
  Unknown = 0,       // a check kept before answers were told apart
  Indexed = 1,       // 已收录: the count
  NotIndexed = 2,    // 未收录: the not-found marker
  Unreachable = 3,   // 连不上: no connection, or the time ran out
  SiteError = 4,     // 网站错误: an error status (403 and 429 are refusals)
  Blocked = 5,       // 被拦截: a verification, captcha, slider or login page, or a redirect to one
  Unrecognised = 6,  // 页面不认识: a page with neither marker and no sign of a block (the site may have changed)
};

struct SearchOutcome {
  Verdict verdict = Verdict::Failed;
  AnswerClass answer = AnswerClass::Unreachable;
  std::string countText;  // the count between the count markers, digits only (Indexed only)
  long status = 0;        // the site's status for SiteError
};

// The site pushed back: a block page, or a status that refuses (403, 429).
bool isRefusal(const SearchOutcome& outcome);

// A page that is a verification, captcha, slider or login page rather than a
// search result: what it says it is (its address after redirects, its title,
// its widgets near the top), never a stray word deep in a long page.
bool looksLikeBlockPage(std::string_view body, std::string_view finalAddress);

// The search address of a title: spaces become "+", then every UTF-8 byte is escaped.
std::string Search_BuildAddress(std::string_view title);

// Reads a fetched answer: a failed fetch, or an answer with neither the
// not-found marker nor a count (the start marker, digits, the end marker), is a
// failed check, of the class its cause gives. The markers are read first, so a
// real result page is never taken for a block page.
SearchOutcome classifySearchAnswer(const WebAnswer& answer);

// Builds the address, fetches it (GET, UTF-8 answer) and classifies the answer.
SearchOutcome searchTitle(std::string_view title);

}  // namespace quorvane
