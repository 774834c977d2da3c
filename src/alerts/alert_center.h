#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_sender.h"
#include "alerts/alert_settings.h"
#include "core/notifier.h"

namespace quorvane {

// The median of the times, or nothing for none.
std::optional<std::int64_t> medianOf(std::vector<std::int64_t> times);

// Whether the day's summary is due: the time set has come today and today's
// is not sent yet. Days are local dates as yyyymmdd.
bool summaryDue(std::optional<int> summaryMinute, int nowMinute, int today, int lastSentDay);

// Every event to every alert channel that wants it, through the outbox in the
// history file. notify() only queues: a worker of its own writes the outbox
// and sends, so the window never waits on the network; closing waits for no
// send. Also keeps the day's figures for the daily summary.
class AlertCenter : public Notifier {
 public:
  AlertCenter(std::filesystem::path outboxFile, AlertSettings settings);
  ~AlertCenter() override;
  AlertCenter(const AlertCenter&) = delete;
  AlertCenter& operator=(const AlertCenter&) = delete;

  void notify(const Event& event) override;
  void setSettings(AlertSettings settings);
  const AlertSettings& settings() const { return m_settings; }
  // As of the worker's last round.
  std::vector<ChannelStatus> statuses() const;
  // Why the outbox could not be kept in the file (then messages wait in memory only).
  std::string outboxProblem() const;

  // Called now and then by the window with the list's own figures: sends the
  // daily summary when its time has come.
  void tick(std::chrono::system_clock::time_point now, const SummaryFigures& listFigures);

 private:
  struct Shared;
  static void work(std::shared_ptr<Shared> shared, std::filesystem::path file, AlertSettings settings);

  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
  AlertSettings m_settings;
  // The day's figures (window thread).
  int m_day = 0;
  int m_lastSummaryDay = 0;
  int m_drops = 0;
  std::vector<std::int64_t> m_timesToIndex;
};

}  // namespace quorvane
