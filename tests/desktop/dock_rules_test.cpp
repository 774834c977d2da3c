#include <gtest/gtest.h>

#include <ostream>

#include "desktop/dock.h"

namespace quorvane {

void PrintTo(const DockMove& m, std::ostream* os) {
  *os << (m.axis == DockMove::None ? "stay" : m.axis == DockMove::Left ? "left := " : "top := ");
  if (m.axis != DockMove::None) *os << m.to;
}

namespace {

// The main window's outer size and a 1024-pixel primary screen.
constexpr int W = 583, H = 536, S = 1024;
constexpr Rect at(int left, int top) { return {left, top, W, H}; }
constexpr DockMove none{};
constexpr DockMove left(int to) { return {DockMove::Left, to}; }
constexpr DockMove top(int to) { return {DockMove::Top, to}; }

struct Case {
  const char* what;
  Rect window;
  Point pointer;
  DockMove expected;
};

TEST(DockDecide, pointerOutsideDocksAtLeftRightOrTopEdge) {
  const Point far{700, 700};  // outside every window below
  const Case cases[] = {
      {"left edge at 0 docks left", at(0, 100), {900, 300}, left(2 - W)},
      {"left beyond the edge docks left", at(-40, 100), {900, 300}, left(2 - W)},
      {"left at 1 stays", at(1, 100), {900, 300}, none},
      {"docked left stays docked", at(2 - W, 100), {900, 300}, left(2 - W)},
      {"right edge exactly on the screen's edge docks right", at(S - W, 100), {100, 50}, left(S - 2)},
      {"right edge one pixel short stays", at(S - W - 1, 100), {100, 50}, none},
      {"right beyond the edge docks right", at(S - W + 50, 100), {100, 50}, left(S - 2)},
      {"docked right stays docked", at(S - 2, 100), {100, 50}, left(S - 2)},
      {"top at 1 docks up", at(200, 1), far, top(2 - H)},
      {"top at 0 docks up", at(200, 0), far, top(2 - H)},
      {"top above the screen docks up", at(200, -100), {100, 600}, top(2 - H)},
      {"top at 2 stays", at(200, 2), far, none},
      {"free window stays", at(200, 100), {10, 10}, none},
      {"no docking at the bottom", at(200, 500), {10, 10}, none},
      {"top-left corner docks left", at(0, 0), far, left(2 - W)},
      {"top-right corner docks right", at(S - W, 0), {100, 600}, left(S - 2)},
      {"window wider than the screen docks left", {0, 100, 1100, H}, {5, 50}, left(2 - 1100)},
      {"on a monitor right of the primary docks at its right edge", at(1300, 100), {100, 50}, left(S - 2)},
      {"on a monitor left of the primary docks at its left edge", at(-1500, 100), {900, 300}, left(2 - W)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideDock(c.window, c.pointer, S), c.expected) << c.what;
  }
}

TEST(DockDecide, pointerInsideShowsADockedWindowFlushWithTheEdge) {
  const Case cases[] = {
      {"docked left, pointer on the strip", at(2 - W, 100), {0, 300}, left(0)},
      {"docked left, pointer on its right line counts as inside", at(2 - W, 100), {2, 300}, left(0)},
      {"docked left, pointer one pixel right of it stays docked", at(2 - W, 100), {3, 300}, left(2 - W)},
      {"left at 0, pointer inside stays shown", at(0, 100), {300, 300}, left(0)},
      {"docked right, pointer on the strip", at(S - 2, 100), {S - 1, 300}, left(S - W)},
      {"docked right, pointer on its left line counts as inside", at(S - 2, 100), {S - 2, 300}, left(S - W)},
      {"docked right, pointer one pixel left of it stays docked", at(S - 2, 100), {S - 3, 300}, left(S - 2)},
      {"shown at the right edge, pointer inside stays", at(S - W, 100), {S - 10, 300}, none},
      {"docked up, pointer on the strip", at(200, 2 - H), {400, 0}, top(0)},
      {"docked up, pointer on its bottom line counts as inside", at(200, 2 - H), {400, 2}, top(0)},
      {"docked up, pointer one pixel below it stays docked", at(200, 2 - H), {400, 3}, top(2 - H)},
      {"top at 1, pointer inside moves to 0", at(200, 1), {400, 300}, top(0)},
      {"free window, pointer inside stays", at(200, 100), {400, 300}, none},
      {"pointer on the window's top-left corner is inside", at(0, 0), {0, 0}, left(0)},
      {"pointer on the window's bottom-right corner is inside", at(S - 2, 100), {S - 2 + W, 100 + H}, left(S - W)},
      {"top-left corner shows at the left first", at(-10, 0), {5, 5}, left(0)},
      {"docked right at the top shows at the right first", at(S - 2, 0), {S - 1, 5}, left(S - W)},
      {"on a monitor right of the primary, pointer inside stays", at(1300, 100), {1400, 300}, none},
      {"on a monitor left of the primary, pointer inside moves to 0", at(-1500, 100), {-1400, 300}, left(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideDock(c.window, c.pointer, S), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorvane
