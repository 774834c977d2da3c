#include "alerts/alert_center.h"

#include <algorithm>
#include <ctime>

#include "core/clock.h"

namespace quorvane {
namespace {

std::int64_t msOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The local date as yyyymmdd, and the minutes after local midnight.
std::pair<int, int> localDayAndMinute(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_hour * 60 + tm.tm_min};
}

// How long the worker sleeps at most between rounds, to look at the clock.
constexpr auto kIdleRound = std::chrono::seconds(1);

}  // namespace

std::optional<std::int64_t> medianOf(std::vector<std::int64_t> times) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

bool summaryDue(std::optional<int> summaryMinute, int nowMinute, int today, int lastSentDay) {
  return summaryMinute && nowMinute >= *summaryMinute && lastSentDay != today;
}

struct AlertCenter::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool sending = false;
  std::vector<Event> events;
  std::optional<AlertSettings> settings;
  std::vector<ChannelStatus> statuses;
  std::string problem;
};

AlertCenter::AlertCenter(std::filesystem::path outboxFile, AlertSettings settings)
    : m_shared(std::make_shared<Shared>()), m_settings(settings) {
  // A summary time already past at start is today's: a late start sends none.
  const auto [day, minute] = localDayAndMinute(clockNow());
  m_day = day;
  if (summaryDue(m_settings.summaryMinute, minute, day, 0)) m_lastSummaryDay = day;
  m_thread = std::thread(work, m_shared, std::move(outboxFile), std::move(settings));
}

AlertCenter::~AlertCenter() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->stop = true;
  const bool sending = m_shared->sending;
  lock.unlock();
  m_shared->wake.notify_all();
  // A send under way may take its full time-out: it finishes on its own, and
  // what it did not send waits in the outbox for the next start.
  if (sending) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

void AlertCenter::notify(const Event& event) {
  const auto [day, minute] =
      localDayAndMinute(std::chrono::system_clock::time_point(std::chrono::milliseconds(event.at)));
  if (day != m_day) {
    m_day = day;
    m_drops = 0;
    m_timesToIndex.clear();
  }
  if (event.kind == EventKind::Drop) m_drops += static_cast<int>(event.items.size());
  if (event.kind == EventKind::Indexed) {
    for (const EventItem& item : event.items) m_timesToIndex.push_back(item.timeToIndexMs.value_or(0));
  }
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->events.push_back(event);
  }
  m_shared->wake.notify_all();
}

void AlertCenter::setSettings(AlertSettings settings) {
  m_settings = settings;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->settings = std::move(settings);
  }
  m_shared->wake.notify_all();
}

std::vector<ChannelStatus> AlertCenter::statuses() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->statuses;
}

std::string AlertCenter::outboxProblem() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->problem;
}

void AlertCenter::tick(std::chrono::system_clock::time_point now, const SummaryFigures& listFigures) {
  const auto [day, minute] = localDayAndMinute(now);
  if (day != m_day) {
    m_day = day;
    m_drops = 0;
    m_timesToIndex.clear();
  }
  if (!summaryDue(m_settings.summaryMinute, minute, day, m_lastSummaryDay)) return;
  m_lastSummaryDay = day;
  Event e;
  e.kind = EventKind::Summary;
  e.at = msOf(now);
  SummaryFigures f = listFigures;
  f.drops = m_drops;
  f.newlyIndexed = static_cast<int>(m_timesToIndex.size());
  f.medianTimeToIndexMs = medianOf(m_timesToIndex);
  e.summary = f;
  notify(e);
}

void AlertCenter::work(std::shared_ptr<Shared> shared, std::filesystem::path file, AlertSettings settings) {
  std::unique_ptr<AlertOutbox> outbox;
  try {
    outbox = std::make_unique<AlertOutbox>(file);
  } catch (const std::exception& e) {
    std::lock_guard lock(shared->mutex);
    shared->problem = "提醒的待发队列无法写进历史库，程序关闭时没发出的提醒会丢失";
  }
  if (!outbox) outbox = std::make_unique<AlertOutbox>(":memory:");
  AlertSender sender(*outbox);
  sender.setChannels(settings.channels);

  std::int64_t next = 1;  // what waited from the last run goes at once
  std::unique_lock lock(shared->mutex);
  while (!shared->stop) {
    const std::int64_t now = msOf(clockNow());
    if (shared->events.empty() && !shared->settings && (next == 0 || next > now)) {
      shared->wake.wait_for(lock, kIdleRound);
      continue;
    }
    std::vector<Event> events = std::move(shared->events);
    shared->events.clear();
    std::optional<AlertSettings> changed = std::move(shared->settings);
    shared->settings.reset();
    shared->sending = true;
    lock.unlock();

    try {
      if (changed) sender.setChannels(changed->channels);
      for (const Event& e : events) sender.queue(e, now);
      next = sender.sendDue(now);
    } catch (const std::exception&) {
      next = now + kFirstRetryMs;  // the file is busy or full: the next round tries again
    }
    std::vector<ChannelStatus> statuses;
    try {
      statuses = sender.statuses();
    } catch (const std::exception&) {
    }

    lock.lock();
    shared->statuses = std::move(statuses);
    shared->sending = false;
  }
}

}  // namespace quorvane
