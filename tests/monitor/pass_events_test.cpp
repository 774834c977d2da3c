#include "monitor/pass_events.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

struct RecordingNotifier : Notifier {
  void notify(const Event& e) override { events.push_back(e); }
  std::vector<Event> events;
};

EventItem item(const char* title, int row) { return {title, "掉收录", "0", std::nullopt, row}; }

std::vector<std::string> titlesOf(const Event& e) {
  std::vector<std::string> t;
  for (const EventItem& i : e.items) t.push_back(i.title);
  return t;
}

TEST(PassEvents, aPassTellsEachNotifierOnceWhenItEnds) {
  NotifierList notifiers;
  PassEvents events(notifiers);
  RecordingNotifier tray, robot;
  notifiers.addNotifier(&tray);
  notifiers.addNotifier(&robot);
  notifiers.addNotifier(&tray);  // added twice, told once

  events.passEnded(1, 1000);
  EXPECT_TRUE(tray.events.empty()) << "nothing found, nothing told";

  events.itemFound(2, EventKind::Drop, item("甲", 3), 2000);
  events.itemFound(2, EventKind::Drop, item("乙", 5), 2100);
  EXPECT_TRUE(tray.events.empty()) << "the pass is still under way";
  events.passEnded(2, 3000);
  ASSERT_EQ(tray.events.size(), 1u);
  EXPECT_EQ(robot.events, tray.events);
  EXPECT_EQ(tray.events[0].kind, EventKind::Drop);
  EXPECT_EQ(tray.events[0].pass, 2);
  EXPECT_EQ(tray.events[0].at, 3000);
  EXPECT_EQ(titlesOf(tray.events[0]), (std::vector<std::string>{"甲", "乙"}));
  events.passEnded(2, 3100);
  EXPECT_EQ(tray.events.size(), 1u) << "told once";

  // A pass that never ends (an import started the next) is told when the next one finds something.
  events.itemFound(3, EventKind::Drop, item("丙", 1), 4000);
  events.itemFound(4, EventKind::Drop, item("丁", 1), 5000);
  ASSERT_EQ(tray.events.size(), 2u);
  EXPECT_EQ(titlesOf(tray.events[1]), std::vector<std::string>{"丙"});
  events.passEnded(3, 5100);
  EXPECT_EQ(tray.events.size(), 2u) << "the end of an earlier pass does not end the later one";
  notifiers.removeNotifier(&robot);
  events.passEnded(4, 6000);
  ASSERT_EQ(tray.events.size(), 3u);
  EXPECT_EQ(titlesOf(tray.events[2]), std::vector<std::string>{"丁"});
  EXPECT_EQ(robot.events.size(), 2u) << "a notifier removed hears no more";
}

}  // namespace
}  // namespace quorvane
