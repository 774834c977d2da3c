#pragma once

#include <QObject>
#include <map>

#include "monitor/monitor_seams.h"
#include "monitor/shortened_clock.h"

class QTimer;

namespace quorvane {

// The monitor engine's time on the window thread: precise single-shot timers,
// the wall clock of core/clock.h, and calls from workers carried over by the
// window services (dropped once the window is gone).
class QtScheduler final : public QObject, public Scheduler {
 public:
  explicit QtScheduler(QObject* parent = nullptr);
  ~QtScheduler() override;

  Instant now() const override { return m_clock.now(); }
  std::chrono::system_clock::time_point wallNow() const override;
  TimerId runAt(Instant when, std::function<void()> routine) override;
  void cancel(TimerId timer) override;
  Poster poster() override;

 private:
  ShortenedClock m_clock;
  std::map<TimerId, QTimer*> m_timers;
  TimerId m_next = 1;
};

}  // namespace quorvane
