#include "alerts/alert_center.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

#include "alerts/alert_message.h"
#include "core/clock.h"

namespace quorvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t msOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t wallMs() { return msOf(clockNow()); }

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The local date as yyyymmdd, and the minutes after local midnight.
std::pair<int, int> localDayAndMinute(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_hour * 60 + tm.tm_min};
}

// How long a worker sleeps at most between looks (the settings file, the clock).
constexpr auto kIdleRound = std::chrono::seconds(1);
// A failed store is tried again after a second, doubling up to half a minute.
constexpr auto kFirstStoreRetry = std::chrono::seconds(1);
constexpr auto kLongestStoreRetry = std::chrono::seconds(30);
// The sender's outbox that cannot be opened is tried again after this.
constexpr std::int64_t kReopenMs = 5'000;

}  // namespace

bool summaryDue(std::optional<int> summaryMinute, int nowMinute, int today, int lastSentDay) {
  return summaryMinute && nowMinute >= *summaryMinute && lastSentDay != today;
}

struct AlertCenter::Shared {
  std::filesystem::path outboxFile;
  std::filesystem::path settingsFile;  // empty: settings of the owner's, not of a file

  std::mutex mutex;
  std::condition_variable keeperWake;
  std::condition_variable senderWake;
  bool stop = false;
  bool sending = false;
  bool outboxReady = false;   // the keeper opened the outbox: the sender may open its own (both at once may miss WAL)
  bool stored = false;        // rows stored since the sender last looked
  std::deque<Event> pending;  // not yet in the outbox
  AlertSettings settings;
  std::uint64_t version = 1;
  std::vector<std::string> restart;
  std::vector<std::string> problems;
  std::vector<ChannelStatus> statuses;
  OutboxTrouble trouble;
  std::vector<std::string> log;
  std::string lost;

  // The settings file, written by saveSettings and watched by the keeper.
  std::mutex fileMutex;
  FileStamp stamp;

  // Under `mutex`.
  void apply(AlertSettings next, std::vector<std::string> restarted) {
    settings = std::move(next);
    ++version;
    restart.insert(restart.end(), restarted.begin(), restarted.end());
    senderWake.notify_all();
  }

  // Reads the file again when it changed: saved by hand, even unchanged, it
  // also starts the stopped channels again.
  void lookAtSettingsFile() {
    if (settingsFile.empty()) return;
    std::lock_guard file(fileMutex);
    const FileStamp now = fileStamp(settingsFile);
    if (now == stamp) return;
    stamp = now;
    ReadAlertSettings read = loadAlertSettings(settingsFile);
    std::vector<std::string> names;
    for (const Channel& c : read.settings.channels) names.push_back(c.name);
    std::lock_guard lock(mutex);
    log.push_back(read.settings == settings ? "alerts.ini 又保存了一次，停下的提醒渠道会再试"
                                            : "alerts.ini 改过了，提醒按新的设置发送");
    log.insert(log.end(), read.problems.begin(), read.problems.end());
    problems = std::move(read.problems);
    apply(std::move(read.settings), std::move(names));
  }
};

AlertCenter::AlertCenter(std::filesystem::path outboxFile, AlertSettings settings)
    : AlertCenter(std::move(outboxFile), std::move(settings), {}, {}) {}

AlertCenter::AlertCenter(std::filesystem::path outboxFile, const std::filesystem::path& settingsFile)
    : AlertCenter(std::move(outboxFile), {}, settingsFile, {}) {}

AlertCenter::AlertCenter(std::filesystem::path outboxFile, AlertSettings settings, std::filesystem::path settingsFile,
                         std::vector<std::string> problems)
    : m_shared(std::make_shared<Shared>()) {
  Shared& s = *m_shared;
  s.outboxFile = std::move(outboxFile);
  s.settingsFile = std::move(settingsFile);
  if (!s.settingsFile.empty()) {
    s.stamp = fileStamp(s.settingsFile);
    ReadAlertSettings read = loadAlertSettings(s.settingsFile);
    settings = std::move(read.settings);
    problems = std::move(read.problems);
  }
  s.settings = std::move(settings);
  s.problems = std::move(problems);
  // A summary time already past at start is today's: a late start sends none.
  const auto [day, minute] = localDayAndMinute(clockNow());
  if (summaryDue(s.settings.summaryMinute, minute, day, 0)) m_lastSummaryDay = day;
  m_keeper = std::thread(keep, m_shared);
  m_sender = std::thread(send, m_shared);
}

AlertCenter::~AlertCenter() { close(); }

std::string AlertCenter::close() {
  if (m_closed) return {};
  m_closed = true;
  bool sending = false;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
    sending = m_shared->sending;
  }
  m_shared->keeperWake.notify_all();
  m_shared->senderWake.notify_all();
  m_keeper.join();
  // A send under way may take its full time-out: it finishes on its own, and
  // what it did not send waits in the outbox for the next start.
  if (sending) {
    m_sender.detach();
  } else {
    m_sender.join();
  }
  std::lock_guard lock(m_shared->mutex);
  return m_shared->lost;
}

void AlertCenter::notify(const Event& event) {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->pending.push_back(event);
    m_shared->trouble.held = static_cast<int>(m_shared->pending.size());
  }
  m_shared->keeperWake.notify_all();
}

AlertSettings AlertCenter::settings() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->settings;
}

std::uint64_t AlertCenter::settingsVersion() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->version;
}

std::vector<std::string> AlertCenter::settingsProblems() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->problems;
}

bool AlertCenter::saveSettings(const AlertSettings& settings, const std::string& saved) {
  std::lock_guard file(m_shared->fileMutex);
  if (!m_shared->settingsFile.empty()) {
    if (!saveAlertSettings(m_shared->settingsFile, settings)) return false;
    // Our own write is no change by hand.
    m_shared->stamp = fileStamp(m_shared->settingsFile);
  }
  std::lock_guard lock(m_shared->mutex);
  m_shared->problems.clear();
  m_shared->apply(settings, saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{saved});
  return true;
}

std::vector<ChannelStatus> AlertCenter::statuses() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->statuses;
}

OutboxTrouble AlertCenter::outboxTrouble() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->trouble;
}

std::vector<std::string> AlertCenter::takeLog() {
  std::lock_guard lock(m_shared->mutex);
  return std::exchange(m_shared->log, {});
}

void AlertCenter::tick(std::chrono::system_clock::time_point now, SummarySource& figures) {
  const auto [day, minute] = localDayAndMinute(now);
  if (!summaryDue(settings().summaryMinute, minute, day, m_lastSummaryDay)) return;
  m_lastSummaryDay = day;
  Event e;
  e.kind = EventKind::Summary;
  e.at = msOf(now);
  e.summary = figures.summaryFigures(now);
  notify(e);
}

// Stores what is queued, oldest first, each event for all its channels or
// for none; an event leaves the queue only once stored. Also watches the
// settings file.
void AlertCenter::keep(std::shared_ptr<Shared> shared) {
  std::unique_ptr<AlertOutbox> outbox;
  auto retry = std::chrono::duration_cast<SteadyClock::duration>(kFirstStoreRetry);
  SteadyClock::time_point nextTry = SteadyClock::now();
  SteadyClock::time_point nextLook = SteadyClock::now() + kIdleRound;
  std::unique_lock lock(shared->mutex);
  while (true) {
    const bool stopping = shared->stop;
    const SteadyClock::time_point now = SteadyClock::now();
    // The outbox is opened before anything waits for it, so that its trouble shows at once.
    const bool work = !shared->pending.empty() || (!outbox && !shared->settings.channels.empty());
    if (!stopping && (!work || now < nextTry)) {
      if (now >= nextLook) {
        lock.unlock();
        shared->lookAtSettingsFile();
        lock.lock();
        nextLook = SteadyClock::now() + kIdleRound;
        continue;
      }
      shared->keeperWake.wait_until(lock, work ? std::min(nextTry, nextLook) : nextLook);
      continue;
    }
    if (stopping && shared->pending.empty()) break;

    const std::vector<Event> batch(shared->pending.begin(), shared->pending.end());
    const std::vector<Channel> channels = shared->settings.channels;
    lock.unlock();
    std::size_t stored = 0;
    std::string why;
    try {
      if (!outbox && !channels.empty()) {
        outbox = std::make_unique<AlertOutbox>(shared->outboxFile);
        outbox->requireWritable();
      }
      for (const Event& e : batch) {
        const std::vector<std::string> names = channelsWanting(channels, e.kind);
        if (!names.empty()) outbox->add(names, eventJson(e), wallMs());
        ++stored;
      }
    } catch (const std::exception& e) {
      why = *e.what() ? e.what() : "?";
      outbox.reset();  // opened afresh: the file may have been restored or remounted
    }
    lock.lock();
    shared->pending.erase(shared->pending.begin(), shared->pending.begin() + static_cast<std::ptrdiff_t>(stored));
    OutboxTrouble& trouble = shared->trouble;
    trouble.held = static_cast<int>(shared->pending.size());
    if (outbox && !shared->outboxReady) shared->outboxReady = true;
    if (stored > 0 || outbox) {
      shared->stored = true;
      shared->senderWake.notify_all();
    }
    if (!why.empty()) {
      if (!trouble.troubled()) {
        trouble.sinceMs = wallMs();
        trouble.why = why;
        shared->log.push_back(troubleBeganLine(trouble));
      }
      trouble.why = why;
      if (stopping) {
        shared->lost =
            std::to_string(shared->pending.size()) + " 条提醒没能存进待发队列，已丢失：" + storeFailureText(why);
        break;
      }
      nextTry = SteadyClock::now() + retry;
      retry = std::min(retry * 2, std::chrono::duration_cast<SteadyClock::duration>(kLongestStoreRetry));
      continue;
    }
    if (trouble.troubled()) {
      trouble.overMs = wallMs();
      shared->log.push_back(troubleOverLine(trouble.sinceMs, trouble.overMs));
      trouble.sinceMs = 0;
      trouble.why.clear();
    }
    retry = std::chrono::duration_cast<SteadyClock::duration>(kFirstStoreRetry);
    nextTry = SteadyClock::now();
  }
}

// Sends from the outbox on a connection of its own; rows of an earlier run
// are due at once.
void AlertCenter::send(std::shared_ptr<Shared> shared) {
  std::unique_ptr<AlertOutbox> outbox;
  std::unique_ptr<AlertSender> sender;
  bool firstOpen = true;
  std::uint64_t version = 0;
  std::int64_t next = 1;  // at once
  std::string failing;
  std::unique_lock lock(shared->mutex);
  while (!shared->stop) {
    const std::int64_t now = steadyMs();
    const bool changed = version != shared->version || !shared->restart.empty();
    const bool due = shared->stored || changed || (next != 0 && next <= now);
    if (!shared->outboxReady || !due) {
      const std::int64_t wait = next != 0 && next > now ? std::min<std::int64_t>(next - now, 1000) : 1000;
      shared->senderWake.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    const AlertSettings settings = shared->settings;
    version = shared->version;
    const std::vector<std::string> restart = std::exchange(shared->restart, {});
    shared->stored = false;
    shared->sending = true;
    lock.unlock();

    std::vector<ChannelStatus> statuses;
    std::vector<std::string> log;
    bool have = false;
    try {
      if (!sender) {
        outbox = std::make_unique<AlertOutbox>(shared->outboxFile);
        if (firstOpen) outbox->makeAllDue();
        firstOpen = false;
        sender = std::make_unique<AlertSender>(*outbox);
        sender->setChannels(settings.channels);
      } else if (changed) {
        sender->setChannels(settings.channels, restart);
      }
      next = sender->sendDue({steadyMs(), wallMs()});
      statuses = sender->statuses();
      log = sender->takeLog();
      have = true;
      failing.clear();
    } catch (const std::exception& e) {
      sender.reset();
      outbox.reset();
      next = steadyMs() + kReopenMs;
      if (e.what() != failing) log.push_back("提醒的待发队列读不出来：" + storeFailureText(e.what()) + "，稍后再试");
      failing = e.what();
    }

    lock.lock();
    if (have) shared->statuses = std::move(statuses);
    shared->log.insert(shared->log.end(), log.begin(), log.end());
    shared->sending = false;
  }
}

}  // namespace quorvane
