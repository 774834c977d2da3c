#pragma once

#include <string>
#include <string_view>

#include "query/answer_class.h"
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
// departure: where the request waits for its turn to leave (web_access.h).
SearchOutcome searchTitle(std::string_view title, FetchDeparture* departure = nullptr);

}  // namespace quorvane
