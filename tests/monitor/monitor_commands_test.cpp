// The monitoring cycle's handlers as the window's controls drive them, with no
// window: the recording services stand for it, the engine runs in virtual time
// on a search scripted by the stand-in site's title rules.
#include "monitor/monitor_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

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
#include "support/temp_folder.h"
#include "support/virtual_time.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSearch;

constexpr std::time_t kFixedTime = 1384000000;  // a Saturday in November 2013

// Every event the notifiers were handed.
struct RecordingNotifier : Notifier {
  void notify(const Event& e) override { events.push_back(e); }
  std::vector<Event> events;
};

// What the search does for a while, whatever the title.
enum class Trouble { None, Refusing, NothingFound, MarkersRenamed };

class MonitorCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    listRows().clear();
    MenuTitle().clear();
    setTime(kFixedTime);
    services().setChecked(Ctl::单选框_查询全部, true);
    services().setText(Ctl::编辑框_检索间隔, "10");
    passEvents().addNotifier(&notifier);
    search.setRule([this](const std::string& title, int ofTitle, int overall) {
      const bool troubled = trouble != Trouble::None && overall >= troubleAfter &&
                            (troubleFor < 0 || overall < troubleAfter + troubleFor);
      if (troubled) {
        switch (trouble) {
          case Trouble::Refusing:
            return ScriptedSearch::failed(AnswerClass::SiteError, 429);
          case Trouble::NothingFound:
            return ScriptedSearch::notFound();
          case Trouble::MarkersRenamed:
            return ScriptedSearch::failed(AnswerClass::Unrecognised);
          case Trouble::None:
            break;
        }
      }
      return ScriptedSearch::standinRules(title, ofTitle, overall);
    });
    installWindowMonitor(monitor.get());
  }
  void TearDown() override {
    installWindowMonitor(nullptr);
    monitor.reset();
    passEvents().removeNotifier(&notifier);
    setClockForTesting({});
    listRows().clear();
  }

  void setTime(std::time_t t) {
    setClockForTesting([t] { return std::chrono::system_clock::from_time_t(t); });
  }
  // From the next search on, after `after` more searches, the search has this trouble for `count` searches.
  void setTrouble(Trouble t, int after = 0, int count = -1) {
    trouble = t;
    troubleAfter = static_cast<int>(search.asked.size()) + after;
    troubleFor = count;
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
  // Runs the virtual clock until the pass under way has ended.
  bool runUntilIdle() {
    return time.runUntil([] { return !monitorPassUnderWay(); }, 12h);
  }
  std::string pane() { return s.paneText(kMessagePane); }
  int searchesOf(std::string_view title) {
    return static_cast<int>(
        std::count_if(search.asked.begin(), search.asked.end(), [&](const auto& a) { return a.title == title; }));
  }

  testing::ScaledWaits waits{1000};  // a hint's ten seconds, also while the workers are waited for at the end
  testing::TempFolder folder;
  testing::RecordingServices s;
  testing::VirtualScheduler time{std::chrono::system_clock::from_time_t(kFixedTime)};
  ScriptedSearch search{time};
  std::unique_ptr<WindowMonitor> monitor = std::make_unique<WindowMonitor>(time, search);
  RecordingNotifier notifier;
  Trouble trouble = Trouble::None;
  int troubleAfter = 0;
  int troubleFor = -1;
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
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cell(r, kColumnState), expected[r].state);
    EXPECT_EQ(cell(r, kColumnCount), expected[r].count);
    const std::optional<EpochMs> checked = listRows().row(r)->item.lastChecked;
    ASSERT_TRUE(checked.has_value());
    EXPECT_LT(*checked - kFixedTime * 1000, 60'000) << "stamped as it was answered";
    EXPECT_EQ(cell(r, kColumnTime), expected[r].timed ? Text_DateTime(fromEpochMs(*checked)) : "");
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
  Monitor_Tick();
  EXPECT_EQ(services().text(Ctl::标签_已查询次数), "2");
  EXPECT_TRUE(pane().starts_with(" 网站暂时拦截了查询，已自动放慢，")) << pane();
  Monitor_Stop();
  EXPECT_EQ(pane(), " 已停止监测！");
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(monitorFigures().PassCount, 2);
}

// One second between two rows; the hint's wait asks for ten seconds (cut short here).
TEST_F(MonitorCycle, aPassStartsARowASecondAndAHintStaysTenSeconds) {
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
  ASSERT_TRUE(s.pumpUntil([] { return runningWorkers() == 0; }));
  setWaitHookForTesting({});
  ASSERT_EQ(search.asked.size(), 3u);
  EXPECT_EQ(search.asked[1].at - search.asked[0].at, 1s);
  EXPECT_EQ(search.asked[2].at - search.asked[1].at, 1s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 10'000'000), 1) << "the hint stays ten seconds";
}

TEST_F(MonitorCycle, stopStartWhileRunningAndEmptyList) {
  Monitor_Start();
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "请导入宝贝全称");
  EXPECT_EQ(monitorFigures().MonitorState, kNeverStarted);

  importTitles({"慢a", "b", "c", "d", "e"});
  Monitor_Start();
  // Stop and a second Start come while the pass waits between rows.
  time.runFor(500ms);
  Monitor_Start();
  EXPECT_EQ(services().text(Ctl::标签_提示), "提示：当前正在进行监测哦~");
  Monitor_Stop();
  EXPECT_EQ(pane(), " 已停止监测！");
  EXPECT_EQ(services().timerPeriod(Ctl::时钟_监测间隔), 0);
  EXPECT_EQ(cell(0, kColumnState), "正在查询");
  EXPECT_EQ(cell(2, kColumnState), "") << "rows the pass did not reach keep their state";
  EXPECT_EQ(monitorFigures().PassCount, 1);
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(cell(0, kColumnState), "已收录") << "a started check still reports";
}

TEST_F(MonitorCycle, onlyNotIndexedSkipsIndexedRows) {
  importTitles({"找得到", "未收录款", "错误款"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  Monitor_Stop();
  time.runFor(1h);
  const std::string firstTime = cell(0, kColumnTime);
  const auto before = search.asked.size();
  services().setChecked(Ctl::单选框_查询全部, false);
  services().setChecked(Ctl::单选框_只查未收录, true);
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(search.asked.size() - before, 2u) << "the indexed row was not searched again";
  EXPECT_EQ(cell(0, kColumnTime), firstTime);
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
  EXPECT_EQ(monitorFigures().ElapsedMinutes, 0);
  EXPECT_EQ(pane(), Monitor_StatusLine({1, 1, 0, 0}, 5));
}

// An import while a pass walks the rows ends that pass: a new one runs over the
// new list from row 1, and no answer for the old list lands on the new rows.
TEST_F(MonitorCycle, anImportDuringAPassStartsOverOnTheNewList) {
  importTitles({"慢一", "慢二", "慢三", "慢四"});
  Monitor_Start();
  time.runFor(1500ms);
  importTitles({"新甲", "未收录乙", "新丙"}, "new.txt");
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(TitleCount(), 3);
  EXPECT_EQ(cell(0, kColumnState), "已收录");
  EXPECT_EQ(cell(1, kColumnState), "未收录");
  EXPECT_EQ(cell(2, kColumnState), "已收录");
  EXPECT_EQ(searchesOf("慢三"), 0);
  EXPECT_EQ(monitorFigures().PassCount, 2);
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
  EXPECT_EQ(monitorFigures().ElapsedMinutes, 0);
  EXPECT_EQ(pane(), Monitor_StatusLine({2, 1, 1, 0}, 10));
}

std::vector<Event> eventsOf(const std::vector<Event>& events, EventKind kind) {
  std::vector<Event> found;
  std::copy_if(events.begin(), events.end(), std::back_inserter(found),
               [kind](const Event& e) { return e.kind == kind; });
  return found;
}

void runPasses(int ticks) {
  for (int i = 0; i < ticks; ++i) Monitor_Tick();
}

// A miss of an indexed item shows 待确认 and is checked again a minute later:
// only a second miss is a drop, told once, and a one-off miss is nothing.
TEST_F(MonitorCycle, aDropIsToldOnlyAfterASecondMissAndAOneOffMissNever) {
  importTitles({"稳的一", "稳的二", "稳的三", "稳的四", "会掉的甲", "会掉的乙", "偶尔掉"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(eventsOf(notifier.events, EventKind::Indexed).size(), 1u) << "the first indexings, in one event";
  EXPECT_EQ(eventsOf(notifier.events, EventKind::Indexed)[0].items.size(), 7u);
  notifier.events.clear();

  // While the pass waits for the second checks, the missed rows wait too.
  const std::string confirming = " 正在确认可能掉收录的宝贝（一分钟后再查一次）...";
  runPasses(10);
  ASSERT_TRUE(time.runUntil([&] { return pane() == confirming; }));
  std::vector<std::string> waiting;
  for (int row = 0; row < 7; ++row) waiting.push_back(cell(row, kColumnState));
  EXPECT_EQ(waiting, (std::vector<std::string>{"已收录", "已收录", "已收录", "已收录", "待确认", "待确认", "待确认"}));
  EXPECT_EQ(listRows().counts(), (RowCounts{7, 4, 0, 0})) << "待确认 counts as neither";
  EXPECT_TRUE(notifier.events.empty()) << "nobody is told before the second miss";
  ASSERT_TRUE(runUntilIdle());
  std::vector<Scheduler::Instant> checksOfOne;
  for (const auto& a : search.asked) {
    if (a.title == "会掉的甲") checksOfOne.push_back(a.at);
  }
  ASSERT_EQ(checksOfOne.size(), 3u);
  EXPECT_GE(checksOfOne[2] - checksOfOne[1], kConfirmAfter) << "the second check waits a minute";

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
  ASSERT_TRUE(runUntilIdle());
  EXPECT_EQ(notifier.events.size(), 1u) << "still out is no new drop";
  EXPECT_EQ(cell(4, kColumnState), "未收录") << "the mark lasts until the next check";
}

// Three refusals in a row pause the checks for a minute, then the last refused
// row is tried, each refusal doubling the wait; the first real answer goes on,
// and the refused rows are checked again before the pass ends.
TEST_F(MonitorCycle, theChecksSlowDownWhileTheSiteRefusesAndNoRowEndsRefused) {
  setTrouble(Trouble::Refusing, 2, 4);
  importTitles({"甲", "乙", "丙", "丁", "戊"});
  Monitor_Start();
  ASSERT_TRUE(runUntilIdle());

  EXPECT_EQ(listRows().counts(), (RowCounts{5, 5, 0, 0})) << "no row ends failed for a refusal that passed";
  ASSERT_EQ(search.asked.size(), 5u + 2u + 2u) << "five rows, two tries, the two refused rows not tried again";
  EXPECT_EQ(search.asked[5].at - search.asked[4].at, 61s) << "a minute after the third refusal, and the pace";
  EXPECT_EQ(search.asked[6].at - search.asked[5].at, 121s) << "twice that after the try was refused";
  EXPECT_EQ(search.asked[7].at - search.asked[6].at, 1s) << "the answer that came through ended the pause";
  const std::vector<Event> warnings = eventsOf(notifier.events, EventKind::Warning);
  ASSERT_EQ(warnings.size(), 1u) << "told once for the incident";
  const std::string expected = "网站暂时拦截了查询，已自动放慢，" +
                               formatLocalTime(std::chrono::system_clock::from_time_t(kFixedTime + 60), "H:mm") +
                               " 继续";
  EXPECT_EQ(warnings[0].text, expected);
  EXPECT_NE(std::find(s.paneTexts.begin(), s.paneTexts.end(), " " + expected), s.paneTexts.end())
      << "the status bar says when the next try is";
}

// While the site refuses for good the pass waits; 停止 ends the wait at once.
TEST_F(MonitorCycle, stopEndsThePauseAtOnce) {
  setTrouble(Trouble::Refusing);
  importTitles({"甲", "乙", "丙", "丁"});
  Monitor_Start();
  ASSERT_TRUE(time.runUntil([&] { return pane().starts_with(" 网站暂时拦截了查询"); }));
  const std::size_t searched = search.asked.size();
  EXPECT_GE(searched, 3u);
  Monitor_Stop();
  EXPECT_EQ(pane(), " 已停止监测！");
  time.runFor(3h);
  EXPECT_FALSE(monitorPassUnderWay());
  EXPECT_EQ(search.asked.size(), searched) << "nothing searched while paused";
}

// When the search itself breaks (every item missed, or pages nobody can read),
// no drop is told: one warning says why, and the items come back untouched.
TEST_F(MonitorCycle, aBrokenSiteSearchIsNeverTakenForDrops) {
  struct Case {
    const char* name;
    Trouble trouble;
    bool reference;
    const char* warning;
    const char* shown;
  } cases[] = {
      {"参照宝贝", Trouble::NothingFound, true, "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数", "待确认"},
      {"过半", Trouble::NothingFound, false,
       "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数", "待确认"},
      {"改版", Trouble::MarkersRenamed, false,
       "网站返回的页面认不出了，网站可能改版了：这些查询算作查询失败，不会算成掉收录", "查询失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installWindowMonitor(nullptr);
    monitor = std::make_unique<WindowMonitor>(time, search);
    installWindowMonitor(monitor.get());
    listRows().clear();
    notifier.events.clear();
    setTrouble(Trouble::None);
    importTitles({"参照款", "款一", "款二", "款三", "款四"});
    if (c.reference) listRows().setReference(listRows().row(0)->item.id);
    Monitor_Start();
    ASSERT_TRUE(runUntilIdle());
    if (c.reference) {
      EXPECT_EQ(cell(0, kColumnNumber), "★1");
    }

    setTrouble(c.trouble);
    notifier.events.clear();
    runPasses(10);
    ASSERT_TRUE(runUntilIdle());
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Drop).empty());
    const std::vector<Event> warnings = eventsOf(notifier.events, EventKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, c.warning);
    for (int row = 0; row < 5; ++row) {
      EXPECT_EQ(cell(row, kColumnState), c.shown) << row;
      EXPECT_EQ(listRows().row(row)->item.drops, 0) << row;
    }

    setTrouble(Trouble::None);
    runPasses(10);
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(listRows().counts(), (RowCounts{5, 5, 0, 0}));
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Drop).empty());
    EXPECT_TRUE(eventsOf(notifier.events, EventKind::Recovered).empty()) << "nothing had dropped";
    Monitor_Stop();
  }
}

}  // namespace
}  // namespace quorvane
