#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quorvane {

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

// Everything a class is called and what it counts as, wherever a class is
// named: the row's tooltip, the history, the command line and its JSON, the
// web view and the metrics.
struct AnswerLook {
  AnswerClass answer;
  std::string_view word;  // two to five characters (已收录, 被拦截, 页面不认识, ...)
  std::string_view key;   // the command line's JSON and the metrics' label (never rename)
  bool refusal;           // the site pushed back: the checks slow down (a SiteError refuses on 403 and 429 only)
  bool failed;            // the status line counts it as 失败
};

// One row per class, in the order of the enum.
inline constexpr AnswerLook kAnswerLooks[] = {
    {AnswerClass::Unknown, "查询失败", "unknown", false, true},
    {AnswerClass::Indexed, "已收录", "indexed", false, false},
    {AnswerClass::NotIndexed, "未收录", "not_indexed", false, false},
    {AnswerClass::Unreachable, "连不上", "unreachable", false, true},
    {AnswerClass::SiteError, "网站错误", "site_error", false, true},
    {AnswerClass::Blocked, "被拦截", "blocked", true, true},
    {AnswerClass::Unrecognised, "页面不认识", "unrecognised", false, true},
};
static_assert(static_cast<int>(AnswerClass::Unrecognised) + 1 == std::size(kAnswerLooks));

// A class as the history kept it; a number this program does not know is Unknown.
constexpr const AnswerLook& answerLook(AnswerClass a) {
  const auto i = static_cast<std::size_t>(a);
  return i < std::size(kAnswerLooks) ? kAnswerLooks[i] : kAnswerLooks[0];
}
constexpr std::string_view answerClassName(AnswerClass a) { return answerLook(a).word; }

}  // namespace quorvane
