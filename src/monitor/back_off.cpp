#include "monitor/back_off.h"

#include <algorithm>

namespace quorvane {

BackOff::Change BackOff::heard(Answer answer, bool isTry) {
  switch (answer) {
    case Answer::Real:
      m_refusalsInARow = 0;
      if (!m_paused) return Change::None;
      m_paused = false;
      m_wait = {};
      return Change::Ended;
    case Answer::Refusal:
      ++m_refusalsInARow;
      if (m_paused) {
        // Only a try says the site still refuses: answers to checks started
        // before the pause say nothing new.
        if (!isTry) return Change::None;
        m_wait = std::min(m_wait * 2, kLongestWait);
        return Change::Longer;
      }
      if (m_refusalsInARow < kRefusalsToPause) return Change::None;
      m_paused = true;
      m_wait = kFirstWait;
      return Change::Paused;
    case Answer::OtherFailure:
      // Not a refusal: the refusals are no longer in a row; a try that fails
      // otherwise is tried again after the same wait.
      if (!m_paused) m_refusalsInARow = 0;
      return Change::None;
  }
  return Change::None;
}

}  // namespace quorvane
