// The item list and the monitoring cycle against the stand-in site, with no
// window: the recording services stand for it.
#include "monitor/monitor_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

#include "core/addresses.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "monitor/pass_events.h"
#include "monitor/status_text.h"
#include "query/wait.h"
#include "support/recording_services.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"
#include "support/temp_folder.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

constexpr std::time_t kFixedTime = 1384000000;  // a Saturday in November 2013

// Every event the notifiers were handed.
struct RecordingNotifier : Notifier {
  void notify(const Event& e) override { events.push_back(e); }
  std::vector<Event> events;
};

// The program's list and monitoring as a new run has them, while it lives.
struct FreshMonitoring {
  FreshMonitoring() { reset(); }
  ~FreshMonitoring() { reset(); }
  static void reset() {
    listRows().clear();
    resetMonitorFigures();
    MenuTitle().clear();
  }
};

class MonitorCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(0), 0);
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
    site.setSlowDelay(std::chrono::milliseconds(400));
    setTime(kFixedTime);
    services().setChecked(Ctl::单选框_查询全部, true);
    services().setText(Ctl::编辑框_检索间隔, "10");
    passEvents().addNotifier(&notifier);
  }
  void TearDown() override {
    passEvents().removeNotifier(&notifier);
    setAddressesForTesting(testing::closedAddresses());
    setClockForTesting({});
  }

  void setTime(std::time_t t) {
    setClockForTesting([t] { return std::chrono::system_clock::from_time_t(t); });
  }
  // Writes a title file and lets the next file dialog choose it.
  void chooseTitles(const std::vector<std::string>& titles, const char* name = "titles.txt") {
    std::string text;
    for (const auto& t : titles) text += t + "\r\n";
    std::ofstream(folder.file(name), std::ios::binary) << text;
    s.nextFile = folder.file(name).string();
  }
  void importTitles(const std::vector<std::string>& titles, const char* name = "titles.txt") {
    chooseTitles(titles, name);
    List_ImportTitles();
  }
  std::string cell(int row, int column) { return listRows().cellText(row, column); }
  std::optional<ColourRef> stateColour(int row) {
    const auto c = listRows().cellColour(row, kColumnState);
    return c ? std::optional<ColourRef>(c->BackColour) : std::nullopt;
  }
  bool idle() { return runningWorkers() == 0 && !monitorPassUnderWay(); }
  bool runUntilIdle(int timeoutMs = 10000) {
    return s.pumpUntil([&] { return idle(); }, timeoutMs);
  }
  std::string pane() { return s.paneText(kMessagePane); }
  // While a pass runs (it waits nested inside the call that started it), does
  // `then` once the status bar shows a text starting with `start`.
  void whenPaneStarts(std::string start, std::function<void()> then) {
    s.runLater(std::chrono::milliseconds(10), [this, start, then] {
      if (pane().starts_with(start)) {
        then();
      } else {
        whenPaneStarts(start, then);
      }
    });
  }

  testing::TempFolder folder;
  standin::StandinSite site;
  testing::RecordingServices s;
  FreshMonitoring fresh;
  testing::ScaledWaits waits{25};
  RecordingNotifier notifier;
};

TEST_F(MonitorCycle, importAddAndImportAgainShowExactlyTheTitles) {
  importTitles({"A", "B", "C"});
  chooseTitles({"D", "E"}, "more.txt");
  List_AddTitles();
  ASSERT_EQ(TitleCount(), 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(r, kColumnNumber), std::to_string(r + 1));
  EXPECT_EQ(cell(4, kColumnTitle), "E");

  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  Monitor_Stop();
  ASSERT_EQ(cell(1, kColumnState), "已收录");
  importTitles({"新1", "新2"}, "new.txt");
  ASSERT_EQ(TitleCount(), 2);
  EXPECT_EQ(cell(1, kColumnTitle), "新2");
  EXPECT_EQ(cell(1, kColumnState), "") << "no state left from the earlier list";
  EXPECT_FALSE(stateColour(1).has_value()) << "no colour left from the earlier list";

  s.nextFile = folder.file("missing.txt").string();
  List_ImportTitles();
  EXPECT_EQ(TitleCount(), 2) << "an unreadable file changes nothing";
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].title, "提示");

  s.nextFile.reset();  // a cancelled dialog changes nothing either
  List_ImportTitles();
  EXPECT_EQ(TitleCount(), 2);
}

// A line of a million characters is no title: it is left out with a word.
TEST_F(MonitorCycle, anOverlongLineIsLeftOutAndTheUserIsTold) {
  importTitles({"甲款", std::string(1'000'000, 'x'), "乙款"});
  ASSERT_EQ(TitleCount(), 2);
  EXPECT_EQ(cell(1, kColumnTitle), "乙款");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "已导入 2 个宝贝全称。\r\n另有 1 行超过 300 个字，不像宝贝全称，没有导入。");
}

TEST_F(MonitorCycle, aPassWritesStatesCountsColoursTimesAndCountsDown) {
  importTitles({"连衣裙 韩版", "未收录的宝贝", "唯一款", "错误页", "验证码", "慢慢来"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());

  struct Row {
    const char* state;
    const char* count;
    bool timed;
    std::optional<ColourRef> colour;
  } expected[] = {
      {"已收录", "36", true, kColourGreen},   {"未收录", "0", false, kColourRed},
      {"已收录", "1", true, kColourGreen},    {"查询失败", "", false, kColourYellow},
      {"查询失败", "", false, kColourYellow}, {"已收录", "36", true, kColourGreen},
  };
  const std::string when = Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime));
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cell(r, kColumnState), expected[r].state);
    EXPECT_EQ(cell(r, kColumnCount), expected[r].count);
    EXPECT_EQ(cell(r, kColumnTime), expected[r].timed ? when : "");
    EXPECT_EQ(stateColour(r), expected[r].colour);
    EXPECT_FALSE(listRows().cellColour(r, kColumnTitle).has_value()) << "only the state cell is coloured";
  }
  EXPECT_EQ(listRows().cellTip(3, kColumnState), "网站错误：网站返回了错误（代码 500），请稍后再试")
      << "a failure says why";
  EXPECT_EQ(listRows().cellTip(4, kColumnState), "被拦截：网站要求验证或登录，查询太频繁时会这样，程序会自动放慢");
  EXPECT_EQ(listRows().counts(), (RowCounts{6, 3, 1, 2}));
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "1");
  EXPECT_EQ(services().timerPeriod(Ctl::时钟_监测间隔), 60000);

  // The countdown, driven tick by tick; the tick that shows 0 starts the next pass.
  for (int left = 9; left >= 1; --left) {
    Monitor_Tick();
    EXPECT_EQ(pane(), Monitor_StatusLine({6, 3, 1, 2}, left));
  }
  EXPECT_EQ(pane(), " 共6个宝贝->已收录: 3 个->未收录: 1 个->失败: 2 个  正在监测->距下次查询还有: 1 Min");
  // The 验证码 row was refused three times in a row at the end of the first
  // pass: the second pass begins with the pause, which 停止 ends at once.
  whenPaneStarts(" 网站暂时拦截了查询，已自动放慢，", [] { Monitor_Stop(); });
  Monitor_Tick();
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "2");
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(monitorFigures().PassCount.load(), 2);
}

// The real pacing and hint delay, seen through the waits they ask for (each
// cut short here): one second between two rows, ten seconds for a hint.
TEST_F(MonitorCycle, aPassAsksOneSecondARowAndAHintTenSeconds) {
  std::mutex mutex;
  std::vector<std::int64_t> asked;
  setWaitHookForTesting([&](std::int64_t microseconds) -> std::int64_t {
    std::lock_guard lock(mutex);
    asked.push_back(microseconds);
    return std::min<std::int64_t>(microseconds, 20'000);
  });
  importTitles({"甲", "乙", "丙"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  Monitor_Start();  // already running: a hint
  ASSERT_TRUE(runUntilIdle());
  setWaitHookForTesting({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1'000'000), 3) << "one second after each row started";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 10'000'000), 1) << "the hint stays ten seconds";
}

TEST_F(MonitorCycle, stopStartWhileRunningAndEmptyList) {
  Monitor_Start();
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "请导入宝贝全称");
  EXPECT_EQ(monitorFigures().MonitorState.load(), kNeverStarted);

  importTitles({"a", "b", "c", "d", "e"});
  // Stop and a second Start come while the pass waits between rows.
  s.runLater(std::chrono::milliseconds(20), [&] {
    Monitor_Start();
    EXPECT_EQ(services().text(Ctl::标签_提示), "提示：当前正在进行监测哦~");
    Monitor_Stop();
  });
  Monitor_Start();
  EXPECT_EQ(pane(), " 已停止监测！");
  EXPECT_EQ(services().timerPeriod(Ctl::时钟_监测间隔), 0);
  EXPECT_TRUE(cell(0, kColumnState) == "正在查询" || cell(0, kColumnState) == "已收录");
  EXPECT_EQ(cell(2, kColumnState), "") << "rows the pass did not reach keep their state";
  EXPECT_EQ(monitorFigures().PassCount.load(), 1);
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(cell(0, kColumnState), "已收录") << "a started check still reports";
}

TEST_F(MonitorCycle, onlyNotIndexedSkipsIndexedRows) {
  importTitles({"找得到", "未收录款", "错误款"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  Monitor_Stop();
  setTime(kFixedTime + 3600);
  const auto before = site.searchTargets().size();
  services().setChecked(Ctl::单选框_查询全部, false);
  services().setChecked(Ctl::单选框_只查未收录, true);
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(site.searchTargets().size() - before, 2u) << "the indexed row was not searched again";
  EXPECT_EQ(cell(0, kColumnTime), Text_DateTime(std::chrono::system_clock::from_time_t(kFixedTime)));
}

TEST_F(MonitorCycle, loweringTheIntervalBelowTheCountedMinutesStartsTheNextPass) {
  importTitles({"款式"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  for (int i = 0; i < 6; ++i) Monitor_Tick();  // 6 of 10 minutes counted
  services().setText(Ctl::编辑框_检索间隔, "5");
  Monitor_IntervalChanged();
  Monitor_Tick();  // shows -2 minutes to go, then runs the pass
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "2");
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(monitorFigures().ElapsedMinutes.load(), 0);
  EXPECT_EQ(pane(), Monitor_StatusLine({1, 1, 0, 0}, 5));
}

// An import while a pass walks the rows ends that pass: a new one runs over the
// new list from row 1, and no answer for the old list lands on the new rows.
TEST_F(MonitorCycle, anImportDuringAPassStartsOverOnTheNewList) {
  site.setSlowDelay(std::chrono::milliseconds(600));
  importTitles({"慢一", "慢二", "慢三", "慢四"});
  s.runLater(std::chrono::milliseconds(60), [&] { importTitles({"新甲", "未收录乙", "新丙"}, "new.txt"); });
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(TitleCount(), 3);
  EXPECT_EQ(cell(0, kColumnState), "已收录");
  EXPECT_EQ(cell(1, kColumnState), "未收录");
  EXPECT_EQ(cell(2, kColumnState), "已收录");
  for (const std::string& t : site.searchTargets())
    EXPECT_EQ(t.find("%E6%85%A2%E4%B8%89"), std::string::npos) << "慢三";
  EXPECT_EQ(monitorFigures().PassCount.load(), 2);
  EXPECT_EQ(pane(), Monitor_StatusLine({3, 2, 1, 0}, 10)) << "the counts are the rows on screen";
}

// Between two passes an import starts a pass over the new list at once.
TEST_F(MonitorCycle, anImportBetweenPassesChecksTheNewListNow) {
  importTitles({"款式"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  Monitor_Tick();
  importTitles({"未收录一", "二"}, "new.txt");
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(cell(0, kColumnState), "未收录");
  EXPECT_EQ(cell(1, kColumnState), "已收录");
  EXPECT_EQ(monitorFigures().ElapsedMinutes.load(), 0);
  EXPECT_EQ(pane(), Monitor_StatusLine({2, 1, 1, 0}, 10));
}

std::vector<Event> eventsOf(const std::vector<Event>& events, EventKind kind) {
  std::vector<Event> found;
  std::copy_if(events.begin(), events.end(), std::back_inserter(found),
               [kind](const Event& e) { return e.kind == kind; });
  return found;
}

// Waits are asked for in full and run 25 times shorter; what was asked is kept.
struct RecordedWaits {
  explicit RecordedWaits(std::int64_t runAtMostUs = -1) {
    setWaitHookForTesting([this, runAtMostUs](std::int64_t us) {
      std::lock_guard lock(mutex);
      asked.push_back(us);
      for (Hook& h : hooks) {
        if (us >= h.shortest && us <= h.longest && h.then) std::exchange(h.then, nullptr)();
      }
      return runAtMostUs >= 0 && us >= 60'000'000 ? us : us / 25;
    });
  }
  ~RecordedWaits() { setWaitHookForTesting({}); }
  // Runs on the waiting thread as the first wait of a length from `shortest`
  // up to `longest` begins.
  void onWait(std::int64_t shortest, std::int64_t longest, std::function<void()> then) {
    std::lock_guard lock(mutex);
    hooks.push_back({shortest, longest, std::move(then)});
  }
  std::int64_t countBetween(std::int64_t shortest, std::int64_t longest) {
    std::lock_guard lock(mutex);
    return std::count_if(asked.begin(), asked.end(), [&](std::int64_t us) { return us >= shortest && us <= longest; });
  }
  std::int64_t count(std::int64_t us) {
    std::lock_guard lock(mutex);
    return std::count(asked.begin(), asked.end(), us);
  }
  std::mutex mutex;
  std::vector<std::int64_t> asked;
  struct Hook {
    std::int64_t shortest, longest;
    std::function<void()> then;
  };
  std::vector<Hook> hooks;
};

void runPasses(int ticks) {
  for (int i = 0; i < ticks; ++i) Monitor_Tick();
}

// A miss of an indexed item shows 待确认 and is checked again a minute later:
// only a second miss is a drop, told once, and a one-off miss is nothing.
TEST_F(MonitorCycle, aDropIsToldOnlyAfterASecondMissAndAOneOffMissNever) {
  RecordedWaits waits;
  importTitles({"稳的一", "稳的二", "稳的三", "稳的四", "会掉的甲", "会掉的乙", "偶尔掉"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(eventsOf(notifier.events, EventKind::Indexed).size(), 1u) << "the first indexings, in one event";
  EXPECT_EQ(eventsOf(notifier.events, EventKind::Indexed)[0].items.size(), 7u);
  notifier.events.clear();

  // While the pass waits for the second checks, the missed rows wait too.
  std::vector<std::string> waiting;
  RowCounts countsWhileWaiting;
  bool toldWhileWaiting = true;
  // The wait for the second checks: what is left of the minute since the misses.
  constexpr std::int64_t kNearlyAMinute = kConfirmAfterMicroseconds - 10'000'000;
  waits.onWait(kNearlyAMinute, kConfirmAfterMicroseconds, [&] {
    for (int row = 0; row < 7; ++row) waiting.push_back(cell(row, kColumnState));
    countsWhileWaiting = listRows().counts();
    toldWhileWaiting = !notifier.events.empty();
  });
  runPasses(10);
  EXPECT_EQ(waiting, (std::vector<std::string>{"已收录", "已收录", "已收录", "已收录", "待确认", "待确认", "待确认"}));
  EXPECT_EQ(countsWhileWaiting, (RowCounts{7, 4, 0, 0})) << "待确认 counts as neither";
  EXPECT_FALSE(toldWhileWaiting) << "nobody is told before the second miss";
  EXPECT_NE(std::find(s.paneTexts.begin(), s.paneTexts.end(), " 正在确认可能掉收录的宝贝（一分钟后再查一次）..."),
            s.paneTexts.end());
  ASSERT_TRUE(runUntilIdle(30000));
  EXPECT_GE(waits.countBetween(kNearlyAMinute, kConfirmAfterMicroseconds), 1) << "the second check waits a minute";

  ASSERT_EQ(notifier.events.size(), 1u);
  const Event& e = notifier.events[0];
  EXPECT_EQ(e.kind, EventKind::Drop);
  EXPECT_EQ(e.pass, 2);
  ASSERT_EQ(e.items.size(), 2u) << "both drops in one event";
  for (const EventItem& item : e.items) {
    EXPECT_EQ(item.state, "掉收录");
    EXPECT_EQ(cell(item.row, kColumnTitle), item.title);
    EXPECT_EQ(cell(item.row, kColumnState), "掉收录");
  }
  EXPECT_EQ(cell(6, kColumnState), "已收录") << "missed once, then found: no drop";
  EXPECT_EQ(listRows().row(6)->item.drops, 0);
  EXPECT_EQ(listRows().counts(), (RowCounts{7, 5, 2, 0})) << "a drop counts as not indexed";

  runPasses(10);
  ASSERT_TRUE(runUntilIdle(30000));
  EXPECT_EQ(notifier.events.size(), 1u) << "still out is no new drop";
  EXPECT_EQ(cell(4, kColumnState), "未收录") << "the mark lasts until the next check";
}

// Three refusals in a row pause the checks for a minute, then the last refused
// row is tried, each refusal doubling the wait; the first real answer goes on,
// and the refused rows are checked again before the pass ends.
TEST_F(MonitorCycle, theChecksSlowDownWhileTheSiteRefusesAndNoRowEndsRefused) {
  RecordedWaits waits;
  site.setSearchTrouble(standin::SearchTrouble::Refusing, 2, 4);
  importTitles({"甲", "乙", "丙", "丁", "戊"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle(30000));

  EXPECT_EQ(listRows().counts(), (RowCounts{5, 5, 0, 0})) << "no row ends failed for a refusal that passed";
  EXPECT_EQ(waits.count(60'000'000), 1) << "a minute after the third refusal";
  EXPECT_EQ(waits.count(120'000'000), 1) << "twice that after the try was refused";
  EXPECT_EQ(waits.count(240'000'000), 0) << "the answer that came through ended the pause";
  const std::vector<Event> warnings = eventsOf(notifier.events, EventKind::Warning);
  ASSERT_EQ(warnings.size(), 1u) << "told once for the incident";
  const std::string expected = "网站暂时拦截了查询，已自动放慢，" +
                               formatLocalTime(std::chrono::system_clock::from_time_t(kFixedTime + 60), "H:mm") +
                               " 继续";
  EXPECT_EQ(warnings[0].text, expected);
  EXPECT_NE(std::find(s.paneTexts.begin(), s.paneTexts.end(), " " + expected), s.paneTexts.end())
      << "the status bar says when the next try is";
  EXPECT_EQ(site.searchTargets().size(), 5u + 2u + 2u) << "five rows, two tries, the two refused rows not tried again";
}

// While the site refuses for good the pass waits; 停止 ends the wait at once.
TEST_F(MonitorCycle, stopEndsThePauseAtOnce) {
  RecordedWaits waits(0);  // pauses run in full
  site.setSearchTrouble(standin::SearchTrouble::Refusing, 0, -1);
  importTitles({"甲", "乙", "丙", "丁"});
  std::size_t searched = 0;
  whenPaneStarts(" 网站暂时拦截了查询", [&] {
    searched = site.searchTargets().size();
    Monitor_Stop();
  });
  Monitor_Start();
  EXPECT_GE(searched, 3u);
  ASSERT_TRUE(runUntilIdle(5000)) << "not a minute later";
  EXPECT_EQ(pane(), " 已停止监测！");
  EXPECT_EQ(site.searchTargets().size(), searched) << "nothing searched while paused";
}

// When the search itself breaks (every item missed, or pages nobody can read),
// no drop is told: one warning says why, and the items come back untouched.
TEST_F(MonitorCycle, aBrokenSiteSearchIsNeverTakenForDrops) {
  struct Case {
    const char* name;
    standin::SearchTrouble trouble;
    bool reference;
    const char* warning;
    const char* shown;
  } cases[] = {
      {"参照宝贝", standin::SearchTrouble::NothingFound, true,
       "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数", "待确认"},
      {"过半", standin::SearchTrouble::NothingFound, false,
       "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数", "待确认"},
      {"改版", standin::SearchTrouble::MarkersRenamed, false,
       "网站返回的页面认不出了，网站可能改版了：这些查询算作查询失败，不会算成掉收录", "查询失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMonitoring::reset();
    notifier.events.clear();
    RecordedWaits waits;
    site.setSearchTrouble(standin::SearchTrouble::None);
    importTitles({"参照款", "款一", "款二", "款三", "款四"});
    if (c.reference) listRows().setReference(listRows().row(0)->item.id);
    Monitor_Start();
    ASSERT_TRUE(runUntilIdle());
    if (c.reference) {
      EXPECT_EQ(cell(0, kColumnNumber), "★1");
    }

    site.setSearchTrouble(c.trouble);
    notifier.events.clear();
    runPasses(10);
    ASSERT_TRUE(runUntilIdle(30000));
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Drop).empty());
    const std::vector<Event> warnings = eventsOf(notifier.events, EventKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, c.warning);
    for (int row = 0; row < 5; ++row) {
      EXPECT_EQ(cell(row, kColumnState), c.shown) << row;
      EXPECT_EQ(listRows().row(row)->item.drops, 0) << row;
    }

    site.setSearchTrouble(standin::SearchTrouble::None);
    runPasses(10);
    ASSERT_TRUE(runUntilIdle(30000));
    EXPECT_EQ(listRows().counts(), (RowCounts{5, 5, 0, 0}));
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Drop).empty());
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Recovered).empty()) << "nothing had dropped";
    Monitor_Stop();
  }
}

}  // namespace
}  // namespace quorvane
