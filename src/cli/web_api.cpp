#include "cli/web_api.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/web_pages.h"
#include "core/local_time.h"
#include "query/text.h"

namespace quorvane {
namespace {

using Json = nlohmann::json;

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json optionalMs(const std::optional<EpochMs>& ms) { return ms ? Json(*ms) : Json(nullptr); }

std::string dateOf(DayNumber day) { return formatLocalTime(fromEpochMs(dayStart(day)), "yyyy-MM-dd"); }

// A state as the API names it, with the window's word and colours.
void putState(Json& j, RowState state) {
  const RowLook& look = rowLook(state);
  j["state"] = std::string(look.key);
  j["word"] = std::string(look.word);
  j["text_colour"] = look.colour ? Json(cssColour(look.colour->TextColour)) : Json(nullptr);
  j["back_colour"] = look.colour ? Json(cssColour(look.colour->BackColour)) : Json(nullptr);
}

Json countsJson(const RowCounts& c) {
  return {{"total", c.total}, {"indexed", c.indexed}, {"not_indexed", c.notIndexed}, {"failed", c.failed}};
}

Json rowJson(const WebRow& r) {
  Json j{{"id", r.id},
         {"number", r.number},
         {"title", r.title},
         {"count", r.count},
         {"time", r.time},
         {"reason", r.reason},
         {"reference", r.reference},
         {"first_added_ms", r.firstAdded},
         {"first_indexed_ms", optionalMs(r.firstIndexed)},
         {"drops", r.drops}};
  putState(j, r.state);
  return j;
}

Json checkJson(EpochMs at, CheckVerdict verdict, int answer, const std::string& count, bool dropped) {
  Json j{{"time_ms", at},
         {"answer", std::string(answerLook(static_cast<AnswerClass>(answer)).key)},
         {"count", count},
         {"dropped", dropped}};
  putState(j, stateAfterCheck(verdict, false));
  return j;
}

// A label value in the exposition format: backslash, quote and line break escaped.
std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : sanitiseUtf8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string itemsJson(const WebSnapshot& s, std::uint64_t version) {
  Json items = Json::array();
  for (const WebRow& r : s.rows) items.push_back(rowJson(r));
  return dumped(Json{{"version", kWebApiVersion},
                     {"snapshot", version},
                     {"time_ms", s.at},
                     {"counts", countsJson(s.counts)},
                     {"items", std::move(items)}});
}

std::string itemJson(const WebRow& row, const ItemTimeline& timeline) {
  Json j = rowJson(row);
  j["version"] = kWebApiVersion;
  Json changes = Json::array();
  for (const StateChange& c : timeline.changes)
    changes.push_back(checkJson(c.at, c.verdict, c.answer, c.count, c.dropped));
  Json checks = Json::array();
  for (const CheckRecord& c : timeline.lastChecks) {
    Json check = checkJson(c.at, c.verdict, c.answer, c.count, c.dropped);
    check["reason"] = c.reason;
    checks.push_back(std::move(check));
  }
  Json days = Json::array();
  for (const ItemDay& d : timeline.days) {
    days.push_back({{"date", dateOf(d.day)},
                    {"checks", d.checks},
                    {"found", d.found},
                    {"not_found", d.notFound},
                    {"failed", d.failed}});
  }
  j["changes"] = std::move(changes);
  j["checks"] = std::move(checks);
  j["days"] = std::move(days);
  return dumped(j);
}

std::string summaryJson(const WebSnapshot& s, std::uint64_t version, bool plainHttpBeyondLoopback) {
  const WebStatus& st = s.status;
  Json checks = Json::object();
  for (const AnswerLook& look : kAnswerLooks) {
    checks[std::string(look.key)] = st.checksByAnswer[static_cast<std::size_t>(look.answer)];
  }
  Json channels = Json::array();
  for (const WebChannel& c : st.channels) {
    channels.push_back({{"channel", c.name}, {"waiting", c.waiting}, {"stopped", c.stopped}});
  }
  return dumped(Json{{"version", kWebApiVersion},
                     {"snapshot", version},
                     {"time_ms", s.at},
                     {"counts", countsJson(s.counts)},
                     {"monitoring", st.monitoring},
                     {"pass", st.pass},
                     {"pass_running", st.passRunning},
                     {"interval_minutes", st.intervalMinutes},
                     {"last_pass_started_ms", optionalMs(st.lastPassStarted)},
                     {"last_pass_ended_ms", optionalMs(st.lastPassEnded)},
                     {"next_pass_due_ms", optionalMs(st.nextPassDue)},
                     {"paused_until_ms", optionalMs(st.pausedUntil)},
                     {"held_since_ms", optionalMs(st.heldSince)},
                     {"held_reason", st.heldWhy},
                     {"checks", std::move(checks)},
                     {"drops", st.drops},
                     {"passes", st.passes},
                     {"alerts", std::move(channels)},
                     {"plain_http_beyond_loopback", plainHttpBeyondLoopback}});
}

std::string trendJson(const std::vector<TrendDay>& days, int span) {
  Json figures = Json::array();
  for (const TrendDay& d : days) {
    figures.push_back({{"date", dateOf(d.day)},
                       {"indexed_share", d.indexedShare ? Json(*d.indexedShare) : Json(nullptr)},
                       {"indexed", d.indexed},
                       {"not_indexed", d.notIndexed},
                       {"dropped", d.dropped},
                       {"newly_indexed", d.newlyIndexed}});
  }
  return dumped(Json{{"version", kWebApiVersion}, {"days", span}, {"figures", std::move(figures)}});
}

std::string errorJson(const std::string& text) { return dumped(Json{{"error", text}}); }

std::string metricsText(const WebSnapshot& s) {
  const WebStatus& st = s.status;
  std::string out;
  out.reserve(4096);
  family(out, "quorvane_items", "gauge", "Items on the list by the state their row shows.");
  std::array<int, std::size(kRowLooks)> byState{};
  for (const WebRow& r : s.rows) ++byState[static_cast<std::size_t>(r.state)];
  for (const RowLook& look : kRowLooks) {
    out += "quorvane_items{state=\"" + std::string(look.key) + "\"} " +
           std::to_string(byState[static_cast<std::size_t>(look.state)]) + "\n";
  }
  family(out, "quorvane_checks_total", "counter", "Checks since the monitor started, by the kind of answer.");
  for (const AnswerLook& look : kAnswerLooks) {
    out += "quorvane_checks_total{answer=\"" + std::string(look.key) + "\"} " +
           std::to_string(st.checksByAnswer[static_cast<std::size_t>(look.answer)]) + "\n";
  }
  family(out, "quorvane_drops_total", "counter", "Confirmed drops since the monitor started.");
  out += "quorvane_drops_total " + std::to_string(st.drops) + "\n";
  family(out, "quorvane_pass_duration_seconds", "summary", "How long the passes that ended took.");
  out += "quorvane_pass_duration_seconds_sum " + seconds(st.passSecondsTotal) + "\n";
  out += "quorvane_pass_duration_seconds_count " + std::to_string(st.passes) + "\n";
  if (st.lastPassSeconds) {  // absent until a pass has ended: 0 would read as a pass that took no time
    family(out, "quorvane_last_pass_duration_seconds", "gauge", "How long the last pass that ended took.");
    out += "quorvane_last_pass_duration_seconds " + seconds(*st.lastPassSeconds) + "\n";
  }
  family(out, "quorvane_passes_started_total", "counter", "Passes started since the monitor started.");
  out += "quorvane_passes_started_total " + std::to_string(st.pass) + "\n";
  family(out, "quorvane_pass_running", "gauge", "1 while a pass is checking the list.");
  out += std::string("quorvane_pass_running ") + (st.passRunning ? "1" : "0") + "\n";
  family(out, "quorvane_monitoring", "gauge", "1 while monitoring is on.");
  out += std::string("quorvane_monitoring ") + (st.monitoring ? "1" : "0") + "\n";
  family(out, "quorvane_paused", "gauge", "1 while the checks pause because the site pushes back.");
  out += std::string("quorvane_paused ") + (st.pausedUntil ? "1" : "0") + "\n";
  family(out, "quorvane_results_held", "gauge", "1 while misses are not counted as drops (the search is in doubt).");
  out += std::string("quorvane_results_held ") + (st.heldSince ? "1" : "0") + "\n";
  family(out, "quorvane_alerts_waiting", "gauge", "Alert messages waiting in the outbox, by channel.");
  for (const WebChannel& c : st.channels) {
    out += "quorvane_alerts_waiting{channel=\"" + labelValue(c.name) + "\"} " + std::to_string(c.waiting) + "\n";
  }
  family(out, "quorvane_alert_channel_stopped", "gauge", "1 for a channel that sends nothing until it is changed.");
  for (const WebChannel& c : st.channels) {
    out += "quorvane_alert_channel_stopped{channel=\"" + labelValue(c.name) + "\"} " + (c.stopped ? "1" : "0") + "\n";
  }
  return out;
}

}  // namespace quorvane
