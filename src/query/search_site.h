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

// The search address of a title: spaces become "+", then every UTF-8 byte is escaped.
std::string Search_BuildAddress(std::string_view title);

// Reads a fetched answer: a failed fetch, or an answer with neither the
// not-found marker nor a count (the start marker, digits, the end marker), is a
// failed check.
SearchOutcome classifySearchAnswer(const WebAnswer& answer);

// Builds the address, fetches it (GET, UTF-8 answer) and classifies the answer.
SearchOutcome searchTitle(std::string_view title);

}  // namespace quorvane
