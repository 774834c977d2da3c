#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/web_snapshot.h"
#include "history/history_days.h"
#include "history/history_types.h"

namespace quorvane {

// The web view's pages: plain HTML with its own style and inline SVG, no
// script and nothing fetched from elsewhere, one column on a phone. Every
// outside text (a title, a failure's reason, a channel's name) goes through
// htmlText, so it shows as text and nothing in it acts.

// What every page says beside its content.
struct PageContext {
  bool plainHttpBeyondLoopback = false;  // the page warns that it travels unencrypted
};

// Outside text for an HTML text node: markup characters escaped, invalid
// UTF-8 replaced, and each control character (C0, DEL, C1) shown as its
// escape, as the JSON API writes it (\u001b), in a span of class "ctl": every
// font draws it, where few have the U+2400 symbols. None of it can end an
// element, start one or hide.
std::string htmlText(std::string_view outside);
// The same for a quoted attribute or an element that holds text only (a
// title): the escape without its span.
std::string htmlAttribute(std::string_view outside);

// "#rrggbb" of a colour as the window keeps it (red in the low byte).
std::string cssColour(ColourRef colour);

// The one style sheet of every page, inline in each, and the policy that
// allows exactly it (its hash) and nothing else.
const std::string& pageStyle();
const std::string& contentSecurityPolicy();

std::string listPage(const WebSnapshot& snapshot, const PageContext& context);
// One row's page; `timeline` is empty when the history could not be read.
std::string itemPage(const WebSnapshot& snapshot, const WebRow& row, const std::optional<ItemTimeline>& timeline,
                     const PageContext& context);
// The trend over `span` days; `days` is empty when the history could not be read.
std::string trendPage(const std::optional<std::vector<TrendDay>>& days, int span, const PageContext& context);
// A page that says one thing (no token, not found, wait).
std::string messagePage(std::string_view heading, std::string_view text, const PageContext& context);
// What every page shows while the monitor starts: it refreshes itself.
std::string startingPage(std::string_view text, const PageContext& context);

// The spans the trend offers, in days; anything else shows the default.
inline constexpr int kTrendSpans[] = {7, 30, 90, 365};
inline constexpr int kDefaultTrendSpan = 30;
int trendSpanOf(std::string_view asked);

}  // namespace quorvane
