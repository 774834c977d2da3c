#include "app/qt_scheduler.h"

#include <QTimer>

#include "core/clock.h"
#include "core/window_services.h"

namespace quorvane {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler() {
  for (auto& [id, timer] : m_timers) delete timer;
}

std::chrono::system_clock::time_point QtScheduler::wallNow() const { return clockNow(); }

Scheduler::TimerId QtScheduler::runAt(Instant when, std::function<void()> routine) {
  const TimerId id = m_next++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  const ShortenedClock::Wait wait = m_clock.realDelay(when);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(wait.real + std::chrono::microseconds(999));
  timer->setInterval(static_cast<int>(std::min<std::int64_t>(delay.count(), INT32_MAX)));
  connect(timer, &QTimer::timeout, this, [this, id, when, shortened = wait.shortened, routine = std::move(routine)] {
    const auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    found->second->deleteLater();
    m_timers.erase(found);
    m_clock.reached(when, shortened);
    routine();
  });
  m_timers[id] = timer;
  timer->start();
  return id;
}

void QtScheduler::cancel(TimerId timer) {
  const auto found = m_timers.find(timer);
  if (found == m_timers.end()) return;
  found->second->stop();
  found->second->deleteLater();
  m_timers.erase(found);
}

Scheduler::Poster QtScheduler::poster() {
  return [](std::function<void()> routine) { services().post(std::move(routine)); };
}

}  // namespace quorvane
