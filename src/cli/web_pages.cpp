/*
 * Builds each page of the web view as one HTML string from a WebSnapshot, an item's timeline or a
 * run of trend days. Every page is head(), then plainHttpWarning(), then its cards, then tail().
 * head() puts pageStyle() inline, and contentSecurityPolicy() allows exactly those bytes by their
 * SHA-256. Both are built once on first call, so a change to the style sheet carries its hash with
 * it. Outside text reaches the markup only through escapedText, by way of htmlText for text nodes
 * and htmlAttribute for attributes and the title.
 */
#include "cli/web_pages.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "core/local_time.h"
#include "history/csv_export.h"
#include "monitor/status_text.h"
#include "query/text.h"

namespace quorvane {
namespace {

// Full date and time for tables and tooltips; shortTime gives the compact "M-d H:mm" of the status
// card; dayText prints the date that a day number starts on.
std::string timeText(EpochMs at) { return Text_DateTime(fromEpochMs(at)); }
std::string shortTime(EpochMs at) { return formatLocalTime(fromEpochMs(at), "M-d H:mm"); }
std::string dayText(DayNumber day) { return formatLocalTime(fromEpochMs(dayStart(day)), "yyyy-M-d"); }

// Fixed-point text with `decimals` places for SVG coordinates, e.g. number(12.345, 1) gives
// "12.3".
std::string number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The class that colours a state cell as the window does; none for a state the window leaves uncoloured.
std::string stateClass(RowState state) {
  // The "s-<key>" class matches a rule that pageStyle writes only for looks with a colour, so a
  // class is emitted exactly when a rule exists; the leading space separates it from "state" in
  // the class attribute.
  return rowLook(state).colour ? " s-" + std::string(rowLook(state).key) : std::string();
}

std::string stateCell(RowState state) {
  const std::string_view word = rowLook(state).word;
  // A state with no word shows the not-yet-checked label, so the cell is never blank.
  return "<span class=\"state" + stateClass(state) + "\">" + htmlText(word.empty() ? "未查询" : word) + "</span>";
}

std::string head(std::string_view title, std::optional<int> refreshSeconds) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\">";
  // Only pages given a refresh reload themselves; std::nullopt leaves the page still.
  if (refreshSeconds) html += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(*refreshSeconds) + "\">";
  // The title goes through htmlAttribute, because a title element holds text only and the span of
  // htmlText would show there as literal markup.
  html += "<title>" + htmlAttribute(title) + "</title><style>" + pageStyle() + "</style></head><body>";
  html +=
      "<header><h1>Quorvane 收录监测</h1><nav><a href=\"/\">宝贝列表</a><a href=\"/trend\">收录趋势</a></nav>"
      "</header><main>";
  return html;
}

std::string plainHttpWarning(const PageContext& context) {
  // The warning appears only when the context says the page leaves this machine over plain HTTP;
  // otherwise nothing is added.
  if (!context.plainHttpBeyondLoopback) return {};
  return "<p class=\"card warn\" "
         "id=\"plain-http\">注意：这个页面没有加密（HTTP），同一网络里的人可能看到访问令牌和列表。"
         "请用 --tls-cert 和 --tls-key 改成 HTTPS，或只在本机（127.0.0.1）提供。</p>";
}

std::string tail() { return "</main></body></html>\n"; }

std::string figuresLine(const RowCounts& c) {
  std::string html = "<p class=\"figures\" id=\"figures\"><span>共 <b>" + std::to_string(c.total) +
                     "</b> 个宝贝</span><span>已收录 <b>" + std::to_string(c.indexed) +
                     "</b> 个</span><span>未收录 <b>" + std::to_string(c.notIndexed) + "</b> 个</span>";
  // The failed figure is shown only when at least one row failed.
  if (c.failed > 0) html += "<span>失败 <b>" + std::to_string(c.failed) + "</b> 个</span>";
  return html + "</p>";
}

std::string statusCard(const WebSnapshot& s) {
  const WebStatus& st = s.status;
  std::string html = "<section class=\"card\" id=\"status\">" + figuresLine(s.counts) + "<p>";
  // Three exclusive lines: not monitoring, a pass running (with its number), or idle between
  // passes (with the interval).
  if (!st.monitoring) {
    html += "没有在监测";
  } else if (st.passRunning) {
    html += "正在查询：第 " + std::to_string(st.pass) + " 轮";
  } else {
    html += "正在监测，每 " + std::to_string(st.intervalMinutes) + " 分钟查询一轮";
  }
  html += "</p><p class=\"passes\">";
  if (st.lastPassStarted) {
    html += "上一轮开始：" + htmlText(shortTime(*st.lastPassStarted));
    // An end time earlier than the start is not shown, so a start is never paired with an older
    // end.
    if (st.lastPassEnded && *st.lastPassEnded >= *st.lastPassStarted) {
      html += "，结束：" + htmlText(shortTime(*st.lastPassEnded));
    }
  } else {
    html += "还没有查询过";
  }
  // The next pass is announced only while monitoring and idle; during a pass its due time is not
  // shown.
  if (st.monitoring && !st.passRunning && st.nextPassDue) {
    html += "<br>下一轮：" + htmlText(shortTime(*st.nextPassDue));
  }
  html += "</p>";
  if (st.pausedUntil) {
    html += "<p class=\"warn\" id=\"paused\">网站暂时拦截了查询，已自动放慢，" + htmlText(shortTime(*st.pausedUntil)) +
            " 继续</p>";
  }
  if (st.heldSince) {
    html += "<p class=\"warn\" id=\"held\">自 " + htmlText(shortTime(*st.heldSince)) + " 起查询结果暂不作数";
    if (!st.heldWhy.empty()) html += "：" + htmlText(st.heldWhy);
    html += "（查不到的宝贝不会算成掉收录）</p>";
  }
  return html + "</section>";
}

// The states of an item's checks along the time it has been on the list, as the window's strip shows them.
std::string stateStrip(const WebRow& row, const ItemTimeline& timeline, EpochMs now) {
  // Maps the item's life, from firstAdded to now, onto a viewBox 1000 wide. `to` is at least from
  // + 1, so the division never meets zero, and clamp pins times outside the range to the ends.
  // With from 0 and now 2000, a change at 500 lands at x 250.
  constexpr int kWidth = 1000, kHeight = 28;
  const EpochMs from = row.firstAdded;
  const EpochMs to = std::max(now, from + 1);
  const auto x = [&](EpochMs t) {
    return static_cast<double>(std::clamp(t, from, to) - from) * kWidth / static_cast<double>(to - from);
  };
  std::string svg = "<svg class=\"strip\" id=\"strip\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) +
                    "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"收录状态条\">"
                    "<rect x=\"0\" y=\"6\" width=\"1000\" height=\"22\" fill=\"#d8d8d8\"/>";
  // Changes are taken in order: each paints from its own time to the next change, and the last
  // paints to the right edge. The grey base left before the first change stands for time not yet
  // checked.
  const auto& changes = timeline.changes;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const double left = x(changes[i].at);
    const double right = i + 1 < changes.size() ? x(changes[i + 1].at) : kWidth;
    // A look without a colour falls back to the same grey as the base.
    const RowLook& look = rowLook(stateAfterCheck(changes[i].verdict, false));
    const ColourRef back = look.colour ? look.colour->BackColour : 0xD8D8D8;
    // A minimum width of 1 keeps a change visible even when the next one follows at almost the
    // same x.
    svg += "<rect x=\"" + number(left, 1) + "\" y=\"6\" width=\"" + number(std::max(1.0, right - left), 1) +
           "\" height=\"22\" fill=\"" + cssColour(back) + "\"><title>" + htmlAttribute(timeText(changes[i].at)) + " " +
           htmlAttribute(look.word) + "</title></rect>";
  }
  // Each drop gets a black triangle 12 wide pointing down, in the band above the bar, which starts
  // at y 6.
  for (const StateChange& c : changes) {
    if (!c.dropped) continue;
    const double at = x(c.at);
    svg += "<polygon points=\"" + number(at - 6, 1) + ",0 " + number(at + 6, 1) + ",0 " + number(at, 1) +
           ",9\" fill=\"#000\"/>";
  }
  return svg + "</svg>";
}

std::string legendSwatch(ColourRef colour, std::string_view word) {
  return "<span class=\"swatch\"><svg width=\"14\" height=\"14\" viewBox=\"0 0 14 14\"><rect width=\"14\" "
         "height=\"14\" fill=\"" +
         cssColour(colour) + "\"/></svg>" + htmlText(word) + "</span>";
}

// One table row of a check or change; its state is the one its verdict gives, and count and note
// are escaped as text.
std::string checkRow(EpochMs at, CheckVerdict verdict, std::string_view count, std::string_view note) {
  const RowState state = stateAfterCheck(verdict, false);
  return "<tr><td>" + htmlText(timeText(at)) + "</td><td>" + stateCell(state) + "</td><td>" + htmlText(count) +
         "</td><td class=\"note\">" + htmlText(note) + "</td></tr>";
}

// The plot area spans x 46 to 392 and y 10 to 180 of a 400 by 226 viewBox. Days are spaced evenly:
// 8 days give a step of 346 / 7, about 49.4. A single day has step 0 and sits at the centre, x
// 219.
std::string trendChart(const std::vector<TrendDay>& days) {
  // kLeft leaves the share's labels ("100%" the widest) room inside the chart.
  constexpr double kLeft = 46, kRight = 392, kTop = 10, kBottom = 180, kWidth = 400, kHeight = 226;
  const double step = days.size() > 1 ? (kRight - kLeft) / static_cast<double>(days.size() - 1) : 0;
  const auto x = [&](std::size_t i) {
    return days.size() > 1 ? kLeft + step * static_cast<double>(i) : (kLeft + kRight) / 2;
  };
  // `most` starts at 1, so the bar scale never divides by zero. Bars rise at most to 40% of the
  // plot height (68 units). With most 10, a day of 5 drops is 34 high.
  int most = 1;
  for (const TrendDay& d : days) most = std::max({most, d.dropped, d.newlyIndexed});
  std::string svg = "<svg class=\"chart\" id=\"trend-chart\" viewBox=\"0 0 " + number(kWidth, 0) + " " +
                    number(kHeight, 0) + "\" role=\"img\" aria-label=\"收录趋势图\">";
  // The share's grid: 0, 50 and 100 %.
  for (int share : {0, 50, 100}) {
    // Share 0 maps to y 180, 50 to y 95 and 100 to y 10.
    const double y = kBottom - (kBottom - kTop) * share / 100.0;
    svg += "<line x1=\"" + number(kLeft, 0) + "\" x2=\"" + number(kRight, 0) + "\" y1=\"" + number(y, 1) + "\" y2=\"" +
           number(y, 1) + "\" stroke=\"#ccc\"/><text x=\"" + number(kLeft - 6, 0) + "\" y=\"" + number(y + 4, 1) +
           "\" text-anchor=\"end\" font-size=\"12\" fill=\"#555\">" + std::to_string(share) + "%</text>";
  }
  // The day's drops and new indexings as bars on their own scale, below the line.
  const double barWidth = std::max(0.6, std::min(8.0, step * 0.4));
  // The drop bar sits just left of the day's x and the new-indexing bar just right of it, each
  // barWidth wide. barWidth is 40% of the step clamped to 0.6..8, so a lone day with step 0 gets
  // 0.6.
  for (std::size_t i = 0; i < days.size(); ++i) {
    const TrendDay& d = days[i];
    const auto bar = [&](int value, double offset, const char* colour) {
      if (value <= 0) return;
      const double h = (kBottom - kTop) * 0.4 * value / most;
      svg += "<rect class=\"bar\" x=\"" + number(x(i) + offset, 1) + "\" y=\"" + number(kBottom - h, 1) +
             "\" width=\"" + number(barWidth, 1) + "\" height=\"" + number(h, 1) + "\" fill=\"" + colour + "\"/>";
    };
    bar(d.dropped, -barWidth, "#d04040");
    bar(d.newlyIndexed, 0, "#4090d0");
  }
  // The share of the checked items that is indexed, a line broken where a day has no figures.
  std::string points;
  // Closes the polyline so far. A day without a share calls this, so the line breaks there rather
  // than joining across the gap.
  const auto endLine = [&] {
    if (points.empty()) return;
    svg += "<polyline class=\"share\" points=\"" + points + "\" fill=\"none\" stroke=\"#2b7a2b\" stroke-width=\"2\"/>";
    points.clear();
  };
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (!days[i].indexedShare) {
      endLine();
      continue;
    }
    // indexedShare is a fraction from 0 to 1, scaled straight onto the plot height, so 1 meets the
    // 100% grid line.
    const double y = kBottom - (kBottom - kTop) * *days[i].indexedShare;
    points += (points.empty() ? "" : " ") + number(x(i), 1) + "," + number(y, 1);
    // A day stands out as a dot where the days are few enough to tell apart (a lone day has no line).
    if (days.size() <= 31) {
      svg += "<circle class=\"day\" cx=\"" + number(x(i), 1) + "\" cy=\"" + number(y, 1) +
             "\" r=\"3\" fill=\"#2b7a2b\"><title>" + htmlAttribute(dayText(days[i].day)) + " " +
             std::to_string(indexedPercent(days[i]).value_or(0)) + "%</title></circle>";
    }
  }
  endLine();
  // The first and last days label the two ends of the axis, below the plot; an empty run draws no
  // labels.
  if (!days.empty()) {
    svg += "<text x=\"" + number(kLeft, 0) + "\" y=\"" + number(kBottom + 18, 0) +
           "\" font-size=\"12\" fill=\"#555\">" + htmlText(dayText(days.front().day)) + "</text><text x=\"" +
           number(kRight, 0) + "\" y=\"" + number(kBottom + 18, 0) +
           "\" text-anchor=\"end\" font-size=\"12\" fill=\"#555\">" + htmlText(dayText(days.back().day)) + "</text>";
  }
  // The legend row under the chart; the new-indexing label states `most`, the count that a
  // full-height bar stands for.
  svg += "<g font-size=\"12\"><rect x=\"" + number(kLeft, 0) +
         "\" y=\"210\" width=\"11\" height=\"11\" fill=\"#2b7a2b\"/>"
         "<text x=\"" +
         number(kLeft + 15, 0) +
         "\" y=\"220\">收录比例</text>"
         "<rect x=\"" +
         number(kLeft + 80, 0) +
         "\" y=\"210\" width=\"11\" height=\"11\" fill=\"#d04040\"/>"
         "<text x=\"" +
         number(kLeft + 95, 0) +
         "\" y=\"220\">掉收录</text>"
         "<rect x=\"" +
         number(kLeft + 150, 0) +
         "\" y=\"210\" width=\"11\" height=\"11\" fill=\"#4090d0\"/>"
         "<text x=\"" +
         number(kLeft + 165, 0) + "\" y=\"220\">新收录（柱高最多 " + std::to_string(most) + " 个）</text></g>";
  return svg + "</svg>";
}

// Outside text made safe for HTML; `marked` puts each control character's escape in its span.
std::string escapedText(std::string_view outside, bool marked) {
  const std::string text = sanitiseUtf8(outside);
  std::string out;
  out.reserve(text.size() + 16);
  const auto control = [&](unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += marked ? std::string("<span class=\"ctl\">") + escape + "</span>" : std::string(escape);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      control(static_cast<unsigned char>(text[++i]));  // a C1 control (U+0080..U+009F)
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Text nodes get each control's escape wrapped in a span of class "ctl".
std::string htmlText(std::string_view outside) { return escapedText(outside, true); }

// Attributes and the title get the bare escape, since markup there would not render.
std::string htmlAttribute(std::string_view outside) { return escapedText(outside, false); }

std::string cssColour(ColourRef colour) {
  char text[8];
  // ColourRef keeps red in the low byte, so bytes are printed low to high: 0x0000FF gives
  // "#ff0000".
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  return text;
}

const std::string& pageStyle() {
  // The sheet is built on first call and kept; contentSecurityPolicy hashes these same bytes, so
  // the two must not diverge.
  static const std::string style = [] {
    std::string css =
        "body{margin:0;background:#f3f4f6;color:#222;font:16px/1.5 system-ui,\"Noto Sans CJK SC\",\"Microsoft YaHei\","
        "sans-serif}"
        "header{background:#2b5797;color:#fff;padding:10px 14px;display:flex;flex-wrap:wrap;justify-content:"
        "space-between;align-items:baseline;gap:4px 16px}"
        "header h1{font-size:18px;margin:0}header a{color:#fff;margin-right:14px}"
        "main{max-width:980px;margin:0 auto;padding:10px}"
        ".card{background:#fff;border-radius:8px;padding:10px 12px;margin:0 0 10px;box-shadow:0 1px 2px "
        "rgba(0,0,0,.1)}"
        ".card p{margin:4px 0}h2{font-size:17px;margin:2px 0 6px}.warn{background:#fff4d0;border-left:4px solid "
        "#e0a000;padding:4px 8px}"
        ".figures{display:flex;flex-wrap:wrap;gap:2px 16px}"
        "ol.items{list-style:none;margin:0;padding:0;background:#fff;border-radius:8px;overflow:hidden;box-shadow:0 "
        "1px 2px rgba(0,0,0,.1)}"
        ".item{border-bottom:1px solid #e6e6e6}.item a{display:grid;grid-template-columns:2.6em 1fr auto;gap:2px "
        "8px;padding:8px 10px;color:inherit;text-decoration:none}"
        ".no{color:#888}.title{overflow-wrap:anywhere}.meta{grid-column:2/4;color:#666;font-size:13px}"
        ".state{display:inline-block;padding:0 6px;border-radius:3px;white-space:nowrap;align-self:start}"
        ".ref{color:#2b5797;font-size:13px;margin-left:6px}"
        "table{border-collapse:collapse;width:100%;font-size:14px}td,th{text-align:left;padding:3px 6px;border-bottom:"
        "1px solid #eee;vertical-align:top}th{white-space:nowrap}.note,.reason{overflow-wrap:anywhere}"
        ".ctl{font:.8em/1 monospace;color:#8a1c1c;background:#f6e3e3;border-radius:2px;padding:0 2px;margin:0 1px;"
        "white-space:nowrap}"
        ".strip{width:100%;height:28px;display:block}.chart{width:100%;height:auto;display:block}"
        ".swatch{margin-right:12px;white-space:nowrap}.swatch svg{vertical-align:-2px;margin-right:3px}"
        ".spans a{margin-right:12px}.spans b{margin-right:12px}"
        "@media (min-width:700px){.item a{grid-template-columns:3em 1fr 7em 5em 11em}.meta{grid-column:auto}}";
    // One ".s-<key>" rule per coloured look, the classes that stateClass emits.
    for (const RowLook& look : kRowLooks) {
      if (!look.colour) continue;
      css += ".s-" + std::string(look.key) + "{color:" + cssColour(look.colour->TextColour) +
             ";background:" + cssColour(look.colour->BackColour) + "}";
    }
    return css;
  }();
  return style;
}

// The policy allows inline style only when it matches this hash, with no script and no outside
// sources. Images are allowed only from this site.
const std::string& contentSecurityPolicy() {
  static const std::string policy = [] {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(pageStyle().data()), pageStyle().size());
    // The encoded length counts a terminating NUL, and the resize below cuts the string back to
    // the text before it.
    std::string hash(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(hash.data(), hash.size(), digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    hash.resize(std::char_traits<char>::length(hash.c_str()));
    return "default-src 'none'; style-src 'sha256-" + hash +
           "'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

// Only an exact decimal match picks a span, so "07" or " 30" gets the default of 30.
int trendSpanOf(std::string_view asked) {
  for (int span : kTrendSpans) {
    if (asked == std::to_string(span)) return span;
  }
  return kDefaultTrendSpan;
}

std::string listPage(const WebSnapshot& s, const PageContext& context) {
  // A quiet refresh while checks come in; a slower one between passes, so the next pass shows.
  std::string html = head("宝贝列表 - Quorvane", s.status.passRunning ? 10 : 60);
  html += plainHttpWarning(context) + statusCard(s);
  if (s.rows.empty()) {
    html += "<p class=\"card\">列表里还没有宝贝。</p>";
    return html + tail();
  }
  html += "<ol class=\"items\" id=\"items\">";
  for (const WebRow& r : s.rows) {
    // The row's id gives both the element id and the link to its item page; `number` is only the
    // position shown. The title sits in bdi so its text direction does not disturb the row.
    html += "<li class=\"item\" id=\"item-" + std::to_string(r.id) + "\"><a href=\"/item/" + std::to_string(r.id) +
            "\"><span class=\"no\">" + std::to_string(r.number) + "</span><bdi class=\"title\">" + htmlText(r.title) +
            "</bdi>" + stateCell(r.state) + "<span class=\"meta\">";
    if (!r.count.empty()) html += "宝贝个数 " + htmlText(r.count);
    // The separator appears only when the count came before it.
    if (!r.time.empty()) html += (r.count.empty() ? "" : " · ") + std::string("收录时间 ") + htmlText(r.time);
    if (r.reference) html += "<span class=\"ref\">参照宝贝</span>";
    html += "</span></a></li>";
  }
  html += "</ol>";
  return html + tail();
}

std::string itemPage(const WebSnapshot& s, const WebRow& row, const std::optional<ItemTimeline>& timeline,
                     const PageContext& context) {
  // An item page does not refresh itself.
  std::string html = head("宝贝收录历史 - Quorvane", std::nullopt);
  html += plainHttpWarning(context);
  html += "<section class=\"card\"><p>宝贝全称：<bdi class=\"title\" id=\"title\">" + htmlText(row.title) +
          "</bdi></p><p>现在：" + stateCell(row.state);
  if (!row.count.empty()) html += " 宝贝个数 " + htmlText(row.count);
  if (row.reference) html += "<span class=\"ref\">参照宝贝</span>";
  html += "</p>";
  // A reason is shown only for a failed row.
  if (row.state == RowState::Failed && !row.reason.empty()) {
    html += "<p class=\"reason\" id=\"reason\">" + htmlText(row.reason) + "</p>";
  }
  // Time to index is firstIndexed minus firstAdded; a row never indexed shows the not-yet-indexed
  // label instead.
  html += "<p>加入列表：" + htmlText(timeText(row.firstAdded)) + "<br>收录用时：" +
          htmlText(row.firstIndexed ? durationText(*row.firstIndexed - row.firstAdded) : "尚未收录") +
          "<br>掉收录次数：" + std::to_string(row.drops) + "</p></section>";
  // An unreadable history shows the warning card, with no strip and no tables.
  if (!timeline) {
    html += "<p class=\"card warn\">收录记录暂时读不出来，请稍后再试。</p>";
    return html + tail();
  }
  // The snapshot's own time is the strip's right end, so the strip agrees with the rest of the
  // page.
  html += "<section class=\"card\"><h2>收录状态</h2>" + stateStrip(row, *timeline, s.at) + "<p>";
  // A legend for the three verdict colours, then the grey of unchecked time and the drop marker.
  for (CheckVerdict v : {CheckVerdict::Indexed, CheckVerdict::NotIndexed, CheckVerdict::Failed}) {
    const RowLook& look = rowLook(stateAfterCheck(v, false));
    html += legendSwatch(look.colour ? look.colour->BackColour : 0xD8D8D8, look.word);
  }
  html += legendSwatch(0xD8D8D8, "未查询") + "<span class=\"swatch\">▼ 掉收录</span></p></section>";

  html +=
      "<section class=\"card\"><h2>状态变化</h2><table id=\"changes\"><tr><th>变化时间</th><th>收录状态</th>"
      "<th>宝贝个数</th><th>说明</th></tr>";
  // Walking backwards lists the newest change first; the strip reads the same list forwards.
  for (auto c = timeline->changes.rbegin(); c != timeline->changes.rend(); ++c) {
    html += checkRow(c->at, c->verdict, c->count, c->dropped ? rowLook(RowState::Dropped).word : "");
  }
  if (timeline->changes.empty()) html += "<tr><td colspan=\"4\">还没有查询过</td></tr>";
  html +=
      "</table></section><section class=\"card\"><h2>最近的查询</h2><table id=\"checks\"><tr><th>查询时间</th>"
      "<th>收录状态</th><th>宝贝个数</th><th>说明</th></tr>";
  for (auto c = timeline->lastChecks.rbegin(); c != timeline->lastChecks.rend(); ++c) {
    // The note is the drop word for a drop, the failure's reason for a failed check, and empty
    // otherwise.
    const std::string note = c->dropped                           ? std::string(rowLook(RowState::Dropped).word)
                             : c->verdict == CheckVerdict::Failed ? c->reason
                                                                  : std::string();
    html += checkRow(c->at, c->verdict, c->count, note);
  }
  html += "</table></section>";
  return html + tail();
}

std::string trendPage(const std::optional<std::vector<TrendDay>>& days, int span, const PageContext& context) {
  std::string html = head("收录趋势 - Quorvane", std::nullopt);
  html += plainHttpWarning(context) + "<section class=\"card\"><h2>收录趋势</h2><p class=\"spans\">显示最近：";
  for (int s : kTrendSpans) {
    const std::string label = std::to_string(s) + " 天";
    // The span on show is bold; the others link to "/trend?days=N".
    html += s == span ? "<b>" + label + "</b>" : "<a href=\"/trend?days=" + std::to_string(s) + "\">" + label + "</a>";
  }
  html += "</p>";
  if (!days) {
    html += "<p class=\"warn\">收录记录暂时读不出来，请稍后再试。</p></section>";
    return html + tail();
  }
  html += trendChart(*days);
  // The summary uses the latest day that has figures, which may be earlier than the last day.
  const auto last = std::find_if(days->rbegin(), days->rend(), [](const TrendDay& d) { return d.indexedShare; });
  if (last != days->rend()) {
    html += "<p id=\"trend-last\">" + htmlText(dayText(last->day)) + "：已收录 " + std::to_string(last->indexed) +
            " 个，未收录 " + std::to_string(last->notIndexed) + " 个（收录 " +
            std::to_string(indexedPercent(*last).value_or(0)) + "%）</p>";
  } else {
    html += "<p>这段时间还没有查询结果。</p>";
  }
  // Drops and new indexings are summed over every day in the run, including days with no share.
  int drops = 0, newly = 0;
  for (const TrendDay& d : *days) {
    drops += d.dropped;
    newly += d.newlyIndexed;
  }
  html += "<p>这 " + std::to_string(span) + " 天：掉收录 " + std::to_string(drops) + " 次，新收录 " +
          std::to_string(newly) + " 个</p></section>";
  return html + tail();
}

std::string startingPage(std::string_view text, const PageContext& context) {
  // Refreshes every 10 s so the page turns into the list once the monitor is up.
  return head("监测正在启动 - Quorvane", 10) + plainHttpWarning(context) +
         "<section class=\"card\" id=\"starting\"><h2>监测正在启动</h2><p>" + htmlText(text) + "</p></section>" +
         tail();
}

std::string messagePage(std::string_view heading, std::string_view text, const PageContext& context) {
  // The heading is escaped twice over: for the title in head and as text in the h2.
  return head(std::string(heading) + " - Quorvane", std::nullopt) + plainHttpWarning(context) +
         "<section class=\"card\" id=\"message\"><h2>" + htmlText(heading) + "</h2><p>" + htmlText(text) +
         "</p></section>" + tail();
}

}  // namespace quorvane
