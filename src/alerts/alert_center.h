#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_sender.h"
#include "alerts/alert_settings.h"
#include "alerts/outbox_trouble.h"
#include "core/notifier.h"

namespace quorvane {

// Whether the day's summary is due: the time set has come today and today's
// is not sent yet. Days are local dates as yyyymmdd.
bool summaryDue(std::optional<int> summaryMinute, int nowMinute, int today, int lastSentDay);

// What the alert center asks its owner for when the day's summary is due.
class SummarySource {
 public:
  virtual ~SummarySource() = default;
  // The figures of the day `now` falls in (day_summary.h makes them).
  virtual SummaryFigures summaryFigures(std::chrono::system_clock::time_point now) = 0;
};

// Every event to every alert channel that wants it, through the outbox in the
// history file. notify() only queues, so the window never waits: one worker
// stores what is queued in the outbox, and an event leaves the queue only
// once it is stored (a failed store is retried and shown: outboxTrouble());
// another worker sends from the outbox, so a slow send never holds up
// storing. Closing stores what is still queued and waits for no send.
// With a settings file (alerts.ini) the center reads it, writes it and sees
// it changed by hand within a second or two.
class AlertCenter : public Notifier {
 public:
  AlertCenter(std::filesystem::path outboxFile, AlertSettings settings);
  AlertCenter(std::filesystem::path outboxFile, const std::filesystem::path& settingsFile);
  ~AlertCenter() override;
  AlertCenter(const AlertCenter&) = delete;
  AlertCenter& operator=(const AlertCenter&) = delete;

  void notify(const Event& event) override;

  AlertSettings settings() const;
  // Grows each time the settings change (saved here, or the file changed by hand).
  std::uint64_t settingsVersion() const;
  // What was wrong in the settings file when it was last read.
  std::vector<std::string> settingsProblems() const;
  // Writes the settings file (when there is one) and uses the settings from now
  // on. The channel named `saved` starts again when it was stopped, even
  // unchanged. False when the file cannot be written: then nothing changes.
  bool saveSettings(const AlertSettings& settings, const std::string& saved = {});

  // As of the sending worker's last round.
  std::vector<ChannelStatus> statuses() const;
  OutboxTrouble outboxTrouble() const;
  // Lines for the log since the last call: storing failing and working again,
  // unreadable outbox rows set aside, the settings file read again.
  std::vector<std::string> takeLog();

  // Called now and then by the owner: sends the daily summary when its time
  // has come, with the figures the owner gives.
  void tick(std::chrono::system_clock::time_point now, SummarySource& figures);

  // Stores what is queued and ends the workers (a send under way finishes on
  // its own); empty when nothing was lost, else what and why (told once). The
  // destructor closes too.
  std::string close();

 private:
  struct Shared;
  AlertCenter(std::filesystem::path outboxFile, AlertSettings settings, std::filesystem::path settingsFile,
              std::vector<std::string> problems);
  static void keep(std::shared_ptr<Shared> shared);
  static void send(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> m_shared;
  std::thread m_keeper;
  std::thread m_sender;
  bool m_closed = false;
  int m_lastSummaryDay = 0;  // the owner's thread
};

}  // namespace quorvane
