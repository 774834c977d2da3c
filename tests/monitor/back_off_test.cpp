#include "monitor/back_off.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

using Answer = BackOff::Answer;
using Change = BackOff::Change;
using namespace std::chrono_literals;

struct Heard {
  Answer answer;
  bool isTry;
  Change change;
  std::chrono::milliseconds wait;  // the wait after it (0: not paused)
};

// Each case is a run of answers and what the pace does after each.
TEST(BackOff, pausesAfterThreeRefusalsDoublesUpToAnHourAndEndsOnARealAnswer) {
  struct Case {
    const char* name;
    std::vector<Heard> run;
  } cases[] = {
      {"three in a row pause for a minute",
       {{Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::Paused, 60s}}},
      {"a real answer or another failure between them breaks the run",
       {{Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms},
        {Answer::Real, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms},
        {Answer::OtherFailure, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms}}},
      {"refused tries double the wait up to an hour; answers of checks started before say nothing",
       {{Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::None, 0ms},
        {Answer::Refusal, false, Change::Paused, 1min},
        {Answer::Refusal, false, Change::None, 1min},
        {Answer::Refusal, true, Change::Longer, 2min},
        {Answer::Refusal, true, Change::Longer, 4min},
        {Answer::Refusal, true, Change::Longer, 8min},
        {Answer::Refusal, true, Change::Longer, 16min},
        {Answer::Refusal, true, Change::Longer, 32min},
        {Answer::Refusal, true, Change::Longer, 60min},
        {Answer::Refusal, true, Change::Longer, 60min},
        {Answer::OtherFailure, true, Change::None, 60min},
        {Answer::Real, true, Change::Ended, 0ms},
        {Answer::Refusal, false, Change::None, 0ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackOff pace;
    int step = 0;
    for (const Heard& h : c.run) {
      SCOPED_TRACE(step++);
      EXPECT_EQ(pace.heard(h.answer, h.isTry), h.change);
      EXPECT_EQ(pace.paused(), h.wait > 0ms);
      EXPECT_EQ(pace.wait(), h.wait);
    }
  }
}

}  // namespace
}  // namespace quorvane
