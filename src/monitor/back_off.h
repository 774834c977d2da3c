#pragma once

#include <chrono>

namespace quorvane {

// The pace of the checks when the site pushes back. After three refusals in a
// row (被拦截, or a 403 or 429) the checks pause: a minute, then one try; each
// try the site refuses again doubles the wait, up to an hour. The first real
// answer (已收录 or 未收录) ends the pause. Nothing here ever makes a check
// start sooner than the pass's own pace.
class BackOff {
 public:
  static constexpr int kRefusalsToPause = 3;
  static constexpr std::chrono::milliseconds kFirstWait{60'000};
  static constexpr std::chrono::milliseconds kLongestWait{3'600'000};

  enum class Answer { Real, Refusal, OtherFailure };
  enum class Change { None, Paused, Longer, Ended };

  // An answer came in; try: it answers a try made during the pause.
  Change heard(Answer answer, bool isTry);
  bool paused() const { return m_paused; }
  // How long to wait before the next try.
  std::chrono::milliseconds wait() const { return m_wait; }
  void reset() { *this = BackOff{}; }

 private:
  int m_refusalsInARow = 0;
  bool m_paused = false;
  std::chrono::milliseconds m_wait{0};
};

}  // namespace quorvane
