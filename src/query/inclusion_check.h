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

struct SearchOutcome {
  Verdict verdict = Verdict::Failed;
  std::string countText;  // the text between the count markers, as cut (Indexed only)
};

// The search address of a title: spaces become "+", then every UTF-8 byte is escaped.
std::string Search_BuildAddress(std::string_view title);

// Reads a fetched answer: a failed fetch, or an answer with neither the
// not-found marker nor the count start marker, is a failed check.
SearchOutcome Search_Classify(const WebAnswer& answer);

// Builds the address, fetches it (GET, UTF-8 answer) and classifies the answer.
SearchOutcome Search_Title(std::string_view title);

// Opens the search of a title in the default browser.
void Check_OpenInBrowser(std::string_view title);

}  // namespace quorvane
