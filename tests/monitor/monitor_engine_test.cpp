// The monitor engine's trust rules in virtual time: a site scripted pass by
// pass, a day of passes in milliseconds, no window and no network.
#include "monitor/monitor_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "support/virtual_time.h"

namespace quorvane {
namespace {

using testing::ScriptedSearch;
using testing::VirtualScheduler;
using namespace std::chrono_literals;

// What the site does to a search, changed by the test between (or within) passes.
struct Site {
  std::set<std::string> dropped;  // never found again
  bool broken = false;            // finds nothing at all
  int breakAfter = -1;            // broken from this search of the pass on
  int passStart = 0;              // searches before the pass began
  int refuse = 0;                 // the next searches refused (a verification page)
  bool refuseForGood = false;
  // Finds nothing while this holds: given the time since the pass began and
  // the second checks answered in it (a title missed in the pass, searched again).
  std::function<bool(std::chrono::seconds sincePass, int secondChecks)> outage;
  const Scheduler* clock = nullptr;
  Scheduler::Instant passBegan{};
  std::set<std::string> missedInPass;
  int secondChecks = 0;

  // The pass begins now: the outage's time and the second checks count from here.
  void newPass() {
    passBegan = clock->now();
    missedInPass.clear();
    secondChecks = 0;
  }
  bool inOutage() const {
    return outage && outage(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - passBegan), secondChecks);
  }

  SearchOutcome answer(const std::string& title, int ofTitle, int overall) {
    if (refuseForGood || refuse > 0) {
      if (refuse > 0) --refuse;
      return ScriptedSearch::failed(AnswerClass::Blocked);
    }
    SearchOutcome outcome;
    if (broken || inOutage() || (breakAfter >= 0 && overall - passStart >= breakAfter) || dropped.count(title)) {
      outcome = ScriptedSearch::notFound();
    } else {
      outcome = ScriptedSearch::standinRules(title, ofTitle, overall);
    }
    if (missedInPass.count(title)) {
      ++secondChecks;
    } else if (outcome.verdict == Verdict::NotIndexed) {
      missedInPass.insert(title);
    }
    return outcome;
  }
};

// The engine on a list of its own, with everything it tells recorded; the
// countdown ticks on the virtual clock.
class EngineTest : public ::testing::Test, public MonitorObserver {
 protected:
  void statusChanged(const MonitorStatus& status) override {
    if (lines.empty() || lines.back() != status.line) lines.push_back(status.line);
  }
  void told(const Event& event) override { events.push_back(event); }
  void countdownRunning(bool running) override {
    if (countdown) time.cancel(*countdown);
    countdown.reset();
    if (running) scheduleTick();
  }
  void holdChanged(std::optional<EpochMs> since) override { held = since; }

  void scheduleTick() {
    countdown = time.runAt(time.now() + 1min, [this] {
      countdown.reset();
      scheduleTick();
      engine->minuteTick();
    });
  }

  void SetUp() override {
    site.clock = &time;
    search.setRule([this](const std::string& t, int of, int all) { return site.answer(t, of, all); });
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    engine->setInterval(10);
  }
  void TearDown() override { expectPaced(); }
  // Never faster than one search a second, whatever happened.
  void expectPaced() {
    for (std::size_t i = 1; i < search.asked.size(); ++i) {
      EXPECT_GE(search.asked[i].at - search.asked[i - 1].at, 1s) << "search " << i << " came too soon";
    }
  }

  void importTitles(std::vector<std::string> titles) { rows.replace(std::move(titles), 0); }
  void setReference(int row) { rows.setReference(rows.row(row)->item.id); }
  // Runs one pass to its end: the first by start, the next when the countdown reaches it.
  void runPass() {
    if (engine->figures().MonitorState != kRunning) {
      ASSERT_EQ(engine->start(), MonitorEngine::Start::Started);
    } else {
      const int passes = engine->figures().PassCount;
      ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }, 2h));
    }
    ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }, 6h));
  }
  // The program ends and starts again on the list as the history kept it.
  void restart() {
    StoredList kept = rows.snapshot();
    kept.settings.clear();
    const ItemId reference = rows.reference();
    engine.reset();
    if (countdown) time.cancel(*countdown);
    countdown.reset();
    time.runFor(5s);  // a program takes a moment to end and start
    rows.clear();
    rows.setReference(reference);
    rows.restore(std::move(kept));
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    engine->setInterval(10);
    engine->restoreHold(held);
  }

  std::vector<std::string> words() const {
    std::vector<std::string> w;
    for (int r = 0; r < rows.count(); ++r) w.emplace_back(rowLook(rows.row(r)->state).word);
    return w;
  }
  std::vector<Event> eventsOf(EventKind kind) const {
    std::vector<Event> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const Event& e) { return e.kind == kind; });
    return found;
  }
  std::multiset<std::string> droppedTitles() const {
    std::multiset<std::string> titles;
    for (const Event& e : eventsOf(EventKind::Drop)) {
      for (const EventItem& i : e.items) titles.insert(i.title);
    }
    return titles;
  }
  int warningsSaying(std::string_view part) const {
    int n = 0;
    for (const Event& e : eventsOf(EventKind::Warning)) n += e.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  VirtualScheduler time;
  ScriptedSearch search{time};
  Site site;
  ListRows rows;
  std::unique_ptr<MonitorEngine> engine;
  std::vector<std::string> lines;
  std::vector<Event> events;
  std::optional<Scheduler::TimerId> countdown;
  std::optional<EpochMs> held;
};

// What the site does in each pass, and what must be told in the end.
struct TrustCase {
  const char* name;
  std::vector<std::string> titles;
  int reference;  // row, -1 none
  // Per pass: a change to the site before it runs; "restart" restarts the program first.
  std::vector<std::function<void(Site&)>> passes;
  std::vector<int> restartBefore;  // passes (from 0) before which the program restarts
  std::multiset<std::string> drops;
  int holdWarnings;  // outage incidents told
  std::vector<std::string> finalWords;
};

const auto normal = [](Site& s) {
  s.broken = false;
  s.breakAfter = -1;
};
const auto broken = [](Site& s) { s.broken = true; };

std::vector<TrustCase> trustCases() {
  const std::vector<std::string> five = {"款一", "款二", "款三", "款四", "款五"};
  const std::vector<std::string> ten = {"款01", "款02", "款03", "款04", "款05", "款06", "款07", "款08", "款09", "款10"};
  const auto dropFive = [](Site& s) { s.dropped.insert("款五"); };
  const std::vector<std::string> allIndexed(5, "已收录");
  return {
      {"a one-off miss is nothing",
       {"款一", "款二", "款三", "款四", "偶尔款"},
       -1,
       {normal, normal, normal},
       {},
       {},
       0,
       allIndexed},
      {"two misses a minute apart are one drop",
       five,
       -1,
       {normal, dropFive, normal},
       {},
       {"款五"},
       0,
       {"已收录", "已收录", "已收录", "已收录", "未收录"}},
      {"one broken pass", five, -1, {normal, broken, normal}, {}, {}, 1, allIndexed},
      {"two broken passes in a row", five, -1, {normal, broken, broken, normal}, {}, {}, 1, allIndexed},
      {"three broken passes in a row", five, -1, {normal, broken, broken, broken, normal}, {}, {}, 1, allIndexed},
      {"two broken passes with a 参照宝贝", five, 0, {normal, broken, broken, normal}, {}, {}, 1, allIndexed},
      {"three broken passes with a 参照宝贝", five, 0, {normal, broken, broken, broken, normal}, {}, {}, 1, allIndexed},
      {"an outage across a restart", five, -1, {normal, broken, broken, normal}, {2}, {}, 1, allIndexed},
      {"an outage across two restarts with a 参照宝贝",
       five,
       0,
       {normal, broken, broken, broken, normal},
       {2, 3},
       {},
       1,
       allIndexed},
      {"an outage that begins near the end of a pass",
       ten,
       -1,
       {normal, [](Site& s) { s.breakAfter = 8; }, broken, normal},
       {},
       {},
       1,
       std::vector<std::string>(10, "已收录")},
      {"real drops, then an outage, then a drop after it",
       ten,
       -1,
       {normal,
        [](Site& s) {
          s.dropped = {"款03", "款07"};
        },
        broken, broken,
        [](Site& s) {
          normal(s);
          s.dropped.insert("款09");
        }},
       {3},
       {"款03", "款07", "款09"},
       1,
       {"已收录", "已收录", "未收录", "已收录", "已收录", "已收录", "未收录", "已收录", "掉收录", "已收录"}},
      {"a 参照宝贝 that drops while the others are found",
       five,
       0,
       {normal, [](Site& s) { s.dropped.insert("款一"); }, normal, normal},
       {},
       {"款一"},
       0,
       {"未收录", "已收录", "已收录", "已收录", "已收录"}},
  };
}

TEST_F(EngineTest, aDropNeedsTwoMissesMadeWhileTheSearchCouldBeTrusted) {
  for (const TrustCase& c : trustCases()) {
    SCOPED_TRACE(c.name);
    expectPaced();
    search.forget();
    events.clear();
    held.reset();
    site = Site{};
    site.clock = &time;
    engine.reset();
    if (countdown) time.cancel(*countdown);
    countdown.reset();
    rows.clear();
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    engine->setInterval(10);
    importTitles(c.titles);
    if (c.reference >= 0) setReference(c.reference);
    for (std::size_t pass = 0; pass < c.passes.size(); ++pass) {
      SCOPED_TRACE(pass);
      c.passes[pass](site);
      if (std::count(c.restartBefore.begin(), c.restartBefore.end(), static_cast<int>(pass))) {
        restart();
        site.passStart = static_cast<int>(search.asked.size());
        ASSERT_EQ(engine->start(), MonitorEngine::Start::Started);
        ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }, 6h));
        continue;
      }
      // The countdown reaches the next pass: it begins with the searches so far.
      const int before = engine->figures().PassCount;
      if (pass > 0) {
        ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > before; }, 2h));
      }
      site.passStart = static_cast<int>(search.asked.size()) - (pass > 0 ? 1 : 0);
      if (pass == 0) {
        ASSERT_EQ(engine->start(), MonitorEngine::Start::Started);
      }
      ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }, 6h));
    }
    EXPECT_EQ(droppedTitles(), c.drops);
    EXPECT_EQ(warningsSaying("本轮结果暂不作数"), c.holdWarnings) << "one warning an incident";
    EXPECT_EQ(warningsSaying("恢复正常"), c.holdWarnings) << "and one when it ends";
    EXPECT_TRUE(eventsOf(EventKind::Recovered).empty()) << "nothing had dropped that came back";
    EXPECT_EQ(words(), c.finalWords);
    EXPECT_FALSE(held.has_value()) << "no hold is left";
    engine->stop();
  }
}

// The 参照宝贝 itself is gone while the others are found: it is confirmed like
// any item, and the user is told once to choose another.
TEST_F(EngineTest, aReferenceThatReallyDropsIsToldOnceAndHoldsNothing) {
  importTitles({"参照款", "款一", "款二", "款三"});
  setReference(0);
  runPass();
  site.dropped.insert("参照款");
  for (int i = 0; i < 4; ++i) runPass();
  EXPECT_EQ(droppedTitles(), std::multiset<std::string>{"参照款"});
  EXPECT_EQ(warningsSaying("参照宝贝自己掉收录了"), 1);
  EXPECT_EQ(warningsSaying("网站可能改版或在拦截"), 0) << "never taken for a broken site";
  site.dropped.insert("款二");
  runPass();
  EXPECT_EQ(droppedTitles(), (std::multiset<std::string>{"参照款", "款二"})) << "later drops are still told";
}

// The pass and the status line while an item waits for its second check.
TEST_F(EngineTest, aMissWaitsAMinuteForItsSecondCheckAndThePassSaysSo) {
  importTitles({"款一", "款二", "会掉款"});
  runPass();
  EXPECT_EQ(eventsOf(EventKind::Indexed).size(), 1u) << "the first indexings, in one event";
  events.clear();
  const int passes = engine->figures().PassCount;
  ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }));
  const Scheduler::Instant started = time.now();
  ASSERT_TRUE(time.runUntil([&] { return rows.row(2)->state == RowState::Pending; }));
  EXPECT_EQ(rows.counts(), (RowCounts{3, 2, 0, 0})) << "待确认 counts as neither";
  ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }));
  EXPECT_NE(std::find(lines.begin(), lines.end(), " 正在确认可能掉收录的宝贝（一分钟后再查一次）..."), lines.end());
  std::vector<Scheduler::Instant> ofItem;
  for (const auto& a : search.asked) {
    if (a.title == "会掉款" && a.at >= started) ofItem.push_back(a.at);
  }
  ASSERT_EQ(ofItem.size(), 2u);
  EXPECT_GE(ofItem[1] - ofItem[0], kConfirmAfter) << "the second check a minute after the miss";
  ASSERT_EQ(eventsOf(EventKind::Drop).size(), 1u);
  EXPECT_EQ(eventsOf(EventKind::Drop)[0].items[0].state, "掉收录");
  EXPECT_EQ(rows.counts(), (RowCounts{3, 2, 1, 0})) << "a drop counts as not indexed";
}

// Three refusals in a row pause the checks: a minute, then a try, each refused
// try doubling the wait up to an hour; the first real answer ends the pause.
TEST_F(EngineTest, refusalsPauseTheChecksWithDoublingWaitsUntilARealAnswer) {
  struct Case {
    int refusals;
    std::vector<std::chrono::minutes> waits;  // between the third refusal's try and the next
  } cases[] = {
      {3, {1min}},
      {4, {1min, 2min}},
      {6, {1min, 2min, 4min, 8min}},
      {12, {1min, 2min, 4min, 8min, 16min, 32min, 60min, 60min, 60min, 60min}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    events.clear();
    engine.reset();
    rows.clear();
    search.forget();
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    importTitles({"甲", "乙", "丙", "丁", "戊"});
    site.refuse = c.refusals;
    runPass();
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (std::size_t i = 1; i < search.asked.size(); ++i) gaps.push_back(search.asked[i].at - search.asked[i - 1].at);
    // After the third refusal: each try waits the pause (and the second the pace asks before it).
    for (std::size_t k = 0; k < c.waits.size(); ++k) {
      EXPECT_EQ(gaps[2 + k], std::chrono::steady_clock::duration(c.waits[k]) + 1s) << k;
    }
    EXPECT_EQ(rows.counts(), (RowCounts{5, 5, 0, 0})) << "no row ends refused";
    EXPECT_EQ(warningsSaying("网站暂时拦截了查询，已自动放慢"), 1) << "told once an incident";
    engine->stop();
  }
}

TEST_F(EngineTest, stopEndsAPauseAtOnceAndNothingIsSearchedMeanwhile) {
  importTitles({"甲", "乙", "丙", "丁"});
  site.refuseForGood = true;
  ASSERT_EQ(engine->start(), MonitorEngine::Start::Started);
  ASSERT_TRUE(time.runUntil([&] { return !lines.empty() && lines.back().starts_with(" 网站暂时拦截了查询"); }));
  const std::size_t searched = search.asked.size();
  engine->stop();
  EXPECT_EQ(lines.back(), " 已停止监测！");
  time.runFor(3h);
  EXPECT_EQ(search.asked.size(), searched);
  EXPECT_FALSE(engine->passUnderWay());
}

// An item removed while it waits for its second check is never told; the
// others go on as before.
TEST_F(EngineTest, anItemRemovedWhilePendingIsNeitherCheckedNorTold) {
  importTitles({"款一", "款二", "会掉款", "款四"});
  runPass();
  const int passes = engine->figures().PassCount;
  ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }));
  ASSERT_TRUE(time.runUntil([&] { return rows.row(2)->state == RowState::Pending; }));
  rows.remove({2});
  engine->listChanged();
  ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }));
  EXPECT_TRUE(eventsOf(EventKind::Drop).empty());
  EXPECT_EQ(std::count_if(search.asked.begin(), search.asked.end(), [](auto& a) { return a.title == "会掉款"; }), 2);
  EXPECT_EQ(rows.counts(), (RowCounts{3, 3, 0, 0}));
}

// The interval set during a pass counts from the end of that pass.
TEST_F(EngineTest, anIntervalChangedMidPassTimesTheNextPass) {
  importTitles({"甲", "乙", "丙", "丁", "戊"});
  ASSERT_EQ(engine->start(), MonitorEngine::Start::Started);
  time.runFor(2s);
  engine->setInterval(5);
  ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }));
  EXPECT_EQ(lines.back(), " 共5个宝贝->已收录: 5 个->未收录: 0 个  正在监测->距下次查询还有: 5 Min");
  const Scheduler::Instant ended = time.now();
  ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount == 2; }));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(time.now() - ended), 5min);
}

// The machine's clock set back an hour in the middle of a confirmation changes
// neither the pace nor the minute the second check waits; checks are stamped
// with the clock as it reads.
TEST_F(EngineTest, aClockSteppedBackChangesNeitherThePaceNorTheWaits) {
  importTitles({"款一", "款二", "会掉款"});
  runPass();
  const int passes = engine->figures().PassCount;
  ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }));
  ASSERT_TRUE(time.runUntil([&] { return rows.row(2)->state == RowState::Pending; }));
  const Scheduler::Instant missed = time.now();
  time.stepWallClock(-1h);
  ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }));
  ASSERT_EQ(eventsOf(EventKind::Drop).size(), 1u);
  EXPECT_LT(time.now() - missed, 2min) << "not an hour late";
  const EpochMs unstepped = toEpochMs(time.wallNow() + 1h);
  EXPECT_LT(*rows.row(2)->item.lastChecked, unstepped - 30 * 60'000) << "stamped with the clock as it reads";
}

// A pass walks only what it is asked to: with 只查未收录 the indexed rows cost
// nothing; an import during a pass starts over on the new list.
TEST_F(EngineTest, onlyNotIndexedSkipsIndexedRowsAndAnImportStartsOver) {
  importTitles({"找得到", "未收录款", "错误款"});
  runPass();
  search.asked.clear();
  engine->setCheckAll(false);
  runPass();
  ASSERT_EQ(search.asked.size(), 2u);
  EXPECT_EQ(search.asked[0].title, "未收录款");

  importTitles({"慢一", "慢二", "慢三", "慢四"});
  engine->listReplaced();
  time.runFor(1500ms);
  importTitles({"新甲", "未收录乙", "新丙"});
  engine->listReplaced();
  ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }));
  EXPECT_EQ(words(), (std::vector<std::string>{"已收录", "未收录", "已收录"}));
  EXPECT_EQ(std::count_if(search.asked.begin(), search.asked.end(), [](auto& a) { return a.title == "慢三"; }), 0);
  EXPECT_EQ(lines.back(), " 共3个宝贝->已收录: 2 个->未收录: 1 个  正在监测->距下次查询还有: 10 Min");
}

// An outage that begins or ends anywhere in a pass never confirms a drop, and
// real drops beside it are still told. 400 items found in a first pass; in
// the second the site finds nothing for a while, some items drop for real and
// one is missed once; two passes without trouble follow. Times are seconds
// since the second pass began; a second check is a title missed in the pass
// and searched again (the one-off's is the first, at about 210 s).
TEST_F(EngineTest, anOutageThatBeginsOrEndsAnywhereInAPassConfirmsNoDrop) {
  using Outage = std::function<bool(std::chrono::seconds, int)>;
  const auto during = [](std::chrono::seconds from, std::chrono::seconds to) -> Outage {
    return [=](std::chrono::seconds t, int) { return t >= from && t < to; };
  };
  struct Case {
    const char* name;
    Outage outage;
    std::set<int> realDrops;  // rows that drop for real in the second pass
    int reference = -1;       // the 参照宝贝's row; -1 none
  } cases[] = {
      {"it began before the pass", during(0s, 100s), {}},
      {"it begins and ends during the walk", during(100s, 200s), {}},
      {"the same, with a 参照宝贝", during(100s, 200s), {}, 0},
      {"it begins during the walk and ends during the second checks", during(300s, 480s), {}},
      {"it lies between the one-off miss and its second check", during(200s, 240s), {}},
      {"it ends right after the first second check, before its verifier",
       [](std::chrono::seconds t, int secondChecks) { return t >= 390s && secondChecks < 2; },
       {}},
      {"it begins right after the first second check, at its verifier",
       [](std::chrono::seconds, int secondChecks) { return secondChecks >= 2; },
       {395}},
      {"real drops before, inside and after it", during(100s, 200s), {20, 150, 260, 399}},
      {"real drops before, inside and after it, with a 参照宝贝", during(100s, 200s), {20, 150, 260, 399}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectPaced();
    search.forget();
    events.clear();
    held.reset();
    site = Site{};
    site.clock = &time;
    engine.reset();
    if (countdown) time.cancel(*countdown);
    countdown.reset();
    rows.clear();
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    engine->setInterval(10);
    std::vector<std::string> titles;
    for (int i = 0; i < 400; ++i) titles.push_back("款" + std::to_string(1000 + i));
    titles[150] = "偶尔款150";  // missed at its second search only: once, in the second pass
    importTitles(titles);
    if (c.reference >= 0) setReference(c.reference);
    runPass();
    std::multiset<std::string> realDrops;
    for (const int row : c.realDrops) {
      site.dropped.insert(titles[static_cast<std::size_t>(row)]);
      realDrops.insert(titles[static_cast<std::size_t>(row)]);
    }
    const int passes = engine->figures().PassCount;
    ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }, 2h));
    site.newPass();
    site.outage = c.outage;
    ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }, 6h));
    site.outage = {};
    runPass();
    runPass();
    EXPECT_EQ(droppedTitles(), realDrops) << "exactly the real drops, each once";
    EXPECT_EQ(warningsSaying("本轮结果暂不作数"), warningsSaying("恢复正常")) << "a hold that began has ended";
    EXPECT_FALSE(held.has_value());
    EXPECT_EQ(rows.counts(),
              (RowCounts{400, 400 - static_cast<int>(realDrops.size()), static_cast<int>(realDrops.size()), 0}))
        << "nothing left waiting";
    engine->stop();
  }
}

// Days of passes against a site that drops five items for real, one at a
// time, while outages of a minute or two begin and end all over the passes:
// exactly those five are told.
TEST_F(EngineTest, realDropsAmongOutagesAreToldAndNothingElse) {
  std::vector<std::string> titles;
  for (int i = 0; i < 300; ++i) titles.push_back("款" + std::to_string(1000 + i));
  importTitles(titles);
  runPass();
  const std::map<int, std::string> dropBefore = {
      {1, titles[7]}, {2, titles[123]}, {3, titles[298]}, {5, titles[150]}, {6, titles[60]}};
  std::multiset<std::string> expected;
  for (int pass = 1; pass <= 10; ++pass) {
    SCOPED_TRACE(pass);
    if (const auto d = dropBefore.find(pass); d != dropBefore.end()) {
      site.dropped.insert(d->second);
      expected.insert(d->second);
    }
    const int passes = engine->figures().PassCount;
    ASSERT_TRUE(time.runUntil([&] { return engine->figures().PassCount > passes; }, 2h));
    site.newPass();
    // Two outages a pass, of 50 to 130 seconds, each pass somewhere else.
    const auto first = std::chrono::seconds((pass * 97) % 280);
    const auto second = first + std::chrono::seconds(140 + (pass * 31) % 90);
    const auto length = std::chrono::seconds(50 + (pass * 43) % 80);
    site.outage = [=](std::chrono::seconds t, int) {
      return (t >= first && t < first + length) || (t >= second && t < second + length);
    };
    ASSERT_TRUE(time.runUntil([&] { return !engine->passUnderWay(); }, 6h));
    for (const std::string& title : droppedTitles()) {
      EXPECT_TRUE(expected.count(title)) << title << " was told but never dropped";
    }
  }
  site.outage = {};
  runPass();
  runPass();
  EXPECT_EQ(droppedTitles(), expected);
  EXPECT_FALSE(held.has_value());
}

// With few items indexed and no 参照宝贝 a drop is still verified, against
// another item found in the pass; with nothing to verify against, misses are
// held and the user is told why, never taken for drops.
TEST_F(EngineTest, aDropWithFewItemsIsVerifiedOrHeldNeverToldUnverified) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;
    std::function<void(Site&)> second;  // the site in the second pass
    std::multiset<std::string> drops;
    int noVerifierWarnings;
  } cases[] = {
      {"two items, one drops", {"款一", "款二"}, [](Site& s) { s.dropped = {"款二"}; }, {"款二"}, 0},
      {"two items, both missed at once", {"款一", "款二"}, [](Site& s) { s.broken = true; }, {}, 1},
      {"two items and new ones, the indexed two missed",
       {"款一", "未收录甲", "款二", "未收录乙"},
       [](Site& s) { s.broken = true; },
       {},
       1},
      {"one item, missed", {"款一"}, [](Site& s) { s.broken = true; }, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectPaced();
    search.forget();
    events.clear();
    held.reset();
    site = Site{};
    site.clock = &time;
    engine.reset();
    if (countdown) time.cancel(*countdown);
    countdown.reset();
    rows.clear();
    engine = std::make_unique<MonitorEngine>(rows, search, time, *this);
    engine->setInterval(10);
    importTitles(c.titles);
    runPass();
    c.second(site);
    runPass();
    site = Site{};
    site.clock = &time;
    runPass();
    EXPECT_EQ(droppedTitles(), c.drops);
    EXPECT_EQ(warningsSaying("没有别的查得到的宝贝可以对照"), c.noVerifierWarnings);
    EXPECT_FALSE(held.has_value()) << "found again: the hold has ended";
    engine->stop();
  }
}

// A 参照宝贝 missed once and found again a minute later has not dropped: the
// advice to choose another comes only with its confirmed drop.
TEST_F(EngineTest, aReferenceMissedOnceIsNotSaidToHaveDropped) {
  importTitles({"偶尔参照款", "款一", "款二", "款三"});
  setReference(0);
  runPass();
  runPass();
  runPass();
  EXPECT_EQ(rows.row(0)->state, RowState::Indexed);
  EXPECT_EQ(warningsSaying("参照宝贝自己掉收录了"), 0);
  EXPECT_TRUE(eventsOf(EventKind::Drop).empty());
}

// However long the site holds its answers, no more than kSearchesAtOnce
// searches are out: the next one waits for an answer.
TEST_F(EngineTest, searchesOutAreBoundedWhileTheSiteHoldsItsAnswers) {
  std::vector<std::string> titles;
  for (int i = 0; i < 40; ++i) titles.push_back("款" + std::to_string(i));
  importTitles(titles);
  search.setLatency(30s);
  runPass();
  ASSERT_EQ(search.asked.size(), titles.size());
  for (std::size_t i = 0; i < search.asked.size(); ++i) {
    const auto at = search.asked[i].at;
    const auto out = std::count_if(search.asked.begin(), search.asked.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   [&](const ScriptedSearch::Asked& a) { return a.at + 30s > at; });
    EXPECT_LE(out, kSearchesAtOnce) << "search " << i;
  }
  EXPECT_EQ(rows.counts(), (RowCounts{40, 40, 0, 0}));
}

}  // namespace
}  // namespace quorvane
