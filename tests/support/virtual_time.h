#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "monitor/monitor_seams.h"

namespace quorvane::testing {

// The monitor engine's time with no real waiting: timers run in the order of
// their moments while the test runs the clock on, so a day of passes takes
// milliseconds. The wall clock goes along (and can be stepped apart).
class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(
      std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::from_time_t(1384000000))
      : m_wallStart(wallStart), m_inbox(std::make_shared<Inbox>()) {}

  Instant now() const override { return m_now; }
  std::chrono::system_clock::time_point wallNow() const override {
    return m_wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(m_now - Instant{}) +
           m_wallStep;
  }
  TimerId runAt(Instant when, std::function<void()> routine) override {
    const TimerId id = m_next++;
    m_timers[id] = {std::max(when, m_now), id, std::move(routine)};
    return id;
  }
  void cancel(TimerId timer) override { m_timers.erase(timer); }
  Poster poster() override {
    return [inbox = m_inbox](std::function<void()> routine) {
      std::lock_guard lock(inbox->mutex);
      inbox->routines.push_back(std::move(routine));
    };
  }

  // Runs what is due until the clock has gone on by `span`.
  void runFor(std::chrono::steady_clock::duration span) {
    runUntil([] { return false; }, span);
  }
  // Runs what is due until `done` holds (true) or the clock has gone on by `limit` (false).
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = std::chrono::hours(24)) {
    const Instant end = m_now + limit;
    for (;;) {
      runPosted();
      if (done()) return true;
      const auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second.when, a.second.order) < std::tie(b.second.when, b.second.order);
      });
      if (next == m_timers.end() || next->second.when > end) {
        m_now = std::max(m_now, end);
        return done();
      }
      Timer timer = std::move(next->second);
      m_timers.erase(next);
      m_now = std::max(m_now, timer.when);
      timer.routine();
    }
  }
  // The wall clock steps (the machine's clock set back or on); the steady clock does not.
  void stepWallClock(std::chrono::system_clock::duration step) { m_wallStep += step; }

 private:
  struct Timer {
    Instant when;
    TimerId order = 0;
    std::function<void()> routine;
  };
  struct Inbox {
    std::mutex mutex;
    std::vector<std::function<void()>> routines;
  };
  void runPosted() {
    for (;;) {
      std::vector<std::function<void()>> routines;
      {
        std::lock_guard lock(m_inbox->mutex);
        routines.swap(m_inbox->routines);
      }
      if (routines.empty()) return;
      for (auto& r : routines) r();
    }
  }

  Instant m_now{};
  std::chrono::system_clock::time_point m_wallStart;
  std::chrono::system_clock::duration m_wallStep{};
  std::map<TimerId, Timer> m_timers;
  TimerId m_next = 1;
  std::shared_ptr<Inbox> m_inbox;
};

// A search that answers on the virtual clock from the test's own rules, after
// its latency; it keeps every search asked, with its moment.
class ScriptedSearch final : public TitleSearch {
 public:
  struct Asked {
    std::string title;
    Scheduler::Instant at;
  };
  // The answer to a title: how many times it was searched before, and searches in all before it.
  using Rule = std::function<SearchOutcome(const std::string& title, int ofTitle, int overall)>;

  explicit ScriptedSearch(Scheduler& time, Rule rule = {}) : m_time(time), m_rule(std::move(rule)) {}
  void setRule(Rule rule) { m_rule = std::move(rule); }
  void setLatency(std::chrono::milliseconds latency) { m_latency = latency; }
  // Forgets the searches asked so far.
  void forget() {
    asked.clear();
    m_ofTitle.clear();
  }

  void search(std::string title, std::function<void(SearchOutcome)> done) override {
    const int ofTitle = m_ofTitle[title]++;
    const int overall = static_cast<int>(asked.size());
    asked.push_back({title, m_time.now()});
    const SearchOutcome outcome = m_rule ? m_rule(title, ofTitle, overall) : found();
    const auto latency = title.find("慢") != std::string::npos ? std::chrono::milliseconds(3000) : m_latency;
    m_time.runAt(m_time.now() + latency, [done = std::move(done), outcome] { done(outcome); });
  }

  static SearchOutcome found(std::string count = "36") {
    return {Verdict::Indexed, AnswerClass::Indexed, std::move(count), 200};
  }
  static SearchOutcome notFound() { return {Verdict::NotIndexed, AnswerClass::NotIndexed, {}, 200}; }
  static SearchOutcome failed(AnswerClass answer, long status = 0) { return {Verdict::Failed, answer, {}, status}; }

  // The stand-in site's rules for titles: 未收录 is not found, 唯一 found once,
  // 错误 a 500, 验证 a verification page, 限流 a 429, 会掉 found at its first
  // search only, 偶尔 missed at its second search only; any other title found.
  static SearchOutcome standinRules(const std::string& title, int ofTitle, int) {
    const auto has = [&](const char* word) { return title.find(word) != std::string::npos; };
    if (has("错误")) return failed(AnswerClass::SiteError, 500);
    if (has("验证") || has("登录")) return failed(AnswerClass::Blocked);
    if (has("限流")) return failed(AnswerClass::SiteError, 429);
    if (has("未收录") || (has("会掉") && ofTitle > 0) || (has("偶尔") && ofTitle == 1)) return notFound();
    if (has("唯一")) return found("1");
    return found();
  }

  std::vector<Asked> asked;

 private:
  Scheduler& m_time;
  Rule m_rule;
  std::chrono::milliseconds m_latency{200};
  std::map<std::string, int> m_ofTitle;
};

}  // namespace quorvane::testing
