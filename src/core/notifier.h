#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// What the program tells the owner of. The names are stored and sent (the
// webhook body, alerts.ini's event lists): never rename them.
enum class EventKind {
  Drop,       // an item that was 已收录 is confirmed 未收录
  Recovered,  // an item that had dropped is 已收录 again
  Indexed,    // an item is 已收录 for the first time
  Warning,    // the checks cannot be trusted for a while (the site blocks or changed)
  Summary,    // the day's figures
};

// Everything a kind is called, wherever it is named: its stored name (alerts.ini's
// event lists, the webhook body; never rename) and its one word for people (the
// 提醒设置 tab, the messages, the command line's log).
struct EventKindLook {
  EventKind kind;
  const char* name;
  const char* word;
};

// One row per kind, in the order of the enum.
inline constexpr EventKindLook kEventKindLooks[] = {
    {EventKind::Drop, "drop", "掉收录"},         {EventKind::Recovered, "recovered", "重新收录"},
    {EventKind::Indexed, "indexed", "首次收录"}, {EventKind::Warning, "warning", "查询受阻"},
    {EventKind::Summary, "summary", "每日汇总"},
};
static_assert(static_cast<int>(EventKind::Summary) + 1 == std::size(kEventKindLooks));

constexpr const EventKindLook& eventKindLook(EventKind k) { return kEventKindLooks[static_cast<std::size_t>(k)]; }
constexpr const char* eventKindName(EventKind k) { return eventKindLook(k).name; }
constexpr const char* eventKindWord(EventKind k) { return eventKindLook(k).word; }

// One item an event names.
struct EventItem {
  std::string title;
  std::string state;                          // the state word as the list shows it (已收录, 掉收录, ...)
  std::string count;                          // the goods count as shown; empty when there is none
  std::optional<std::int64_t> timeToIndexMs;  // from joining the list to its first 已收录
  int row = -1;                               // the list row (from 0) when the event was made; -1 none
  bool operator==(const EventItem&) const = default;
};

// The day's figures of a summary.
struct SummaryFigures {
  int total = 0;
  int indexed = 0;
  int notIndexed = 0;
  int failed = 0;
  int drops = 0;
  int newlyIndexed = 0;
  std::optional<std::int64_t> medianTimeToIndexMs;
  bool operator==(const SummaryFigures&) const = default;
};

struct Event {
  EventKind kind = EventKind::Drop;
  std::int64_t at = 0;  // ms since 1970 (UTC)
  int pass = 0;         // the monitoring pass it belongs to; 0 when none
  std::vector<EventItem> items;
  std::string text;  // a warning's own words; empty otherwise
  std::optional<SummaryFigures> summary;
  bool operator==(const Event&) const = default;
};

// Where events go: the tray balloon, the chat robots, e-mail. Each notifier
// decides for itself what it shows of an event; a click on what it showed (when
// it can be clicked) is handed to the callback set with onClicked.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(const Event& event) = 0;
  void onClicked(std::function<void(const Event&)> clicked) { m_clicked = std::move(clicked); }

 protected:
  void clicked(const Event& event) const {
    if (m_clicked) m_clicked(event);
  }

 private:
  std::function<void(const Event&)> m_clicked;
};

// Hands every event to each notifier added, in the order they were added.
class NotifierList : public Notifier {
 public:
  void addNotifier(Notifier* notifier);
  void removeNotifier(Notifier* notifier);
  void notify(const Event& event) override;

 private:
  std::vector<Notifier*> m_notifiers;
};

}  // namespace quorvane
