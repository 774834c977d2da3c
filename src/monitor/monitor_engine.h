#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/notifier.h"
#include "monitor/back_off.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_observer.h"
#include "monitor/monitor_seams.h"
#include "monitor/pass_events.h"

namespace quorvane {

enum MonitorStateValue { kNeverStarted = 0, kRunning = 1, kStopped = 2 };

// The cycle's figures: whether monitoring runs, the interval, the minutes
// counted since the last pass ended, and the passes started.
struct MonitorFigures {
  int MonitorState = kNeverStarted;
  int IntervalMinutes = 0;
  int ElapsedMinutes = 0;
  int PassCount = 0;
};

// How long a missed item waits for its second check.
inline constexpr std::chrono::seconds kConfirmAfter{60};
// How long a check can take at most (the fetch's own time-outs, and some).
inline constexpr std::chrono::seconds kLongestCheck{80};
// A pass doubts its misses when more than half of the items indexed at its
// start missed, and at least this many: in a list of three, two real drops are
// not a broken site.
inline constexpr int kFewestMissesToDoubt = 3;
// 页面不认识 answers in a row that say the site may have changed.
inline constexpr int kUnrecognisedToWarn = 3;

// The monitoring cycle: one object that owns a pass from its start to its end.
// A pass checks the 参照宝贝 first, then every row in order, starting one
// search a second with at most kSearchesAtOnce out (pausing while the site
// pushes back, back_off.h); then the rows the site refused, and a second check
// of the items missed once, a minute after their miss. With every answer in,
// its confirmed misses become drops, unless the search could not be trusted.
//
// Trust is judged around each confirmation, not over the pass: a second check
// goes out between two verifiers (the 参照宝贝, or an item found moments
// before), and its miss counts only when the searches that left just before
// and just after it found their items. So an outage that begins or ends
// anywhere in a pass never confirms a drop: a verifier beside a confirmation
// made inside it misses too. While the walk goes on, confirmations wait until
// the latest answer found its item. The whole pass is doubted as well when the
// 参照宝贝 missed while most other items were missed too, or when more than
// half of the indexed items missed (kFewestMissesToDoubt). A doubted pass, or
// a verifier that missed beside a confirmation, holds the pass's misses (待确认,
// their next miss starts afresh) however many passes and restarts the outage
// lasts, told once when it begins and once when it ends; with no item found to
// verify against, the misses are held as well and the user told why. A
// confirmation whose verifiers could not answer (the site refused, the pass
// stopped) is held quietly. Between passes it counts the minutes down.
//
// Runs on one thread, never waits: time and the search come through the
// seams, everything a user sees goes to the observer and the list's view.
class MonitorEngine {
 public:
  MonitorEngine(ListRows& rows, TitleSearch& search, Scheduler& time, MonitorObserver& observer);
  ~MonitorEngine();
  MonitorEngine(const MonitorEngine&) = delete;
  MonitorEngine& operator=(const MonitorEngine&) = delete;

  enum class Start { Started, AlreadyRunning, NoTitles };
  Start start();
  void stop();
  // One tick of the minute countdown between passes.
  void minuteTick();
  // A pass now (a running one starts over).
  void runPass();
  void setInterval(int minutes);
  void setCheckAll(bool all);
  // The list was replaced (an import): a pass under way ends and, while
  // monitoring runs, a pass over the new list starts from row 1.
  void listReplaced();
  // Rows were added, removed or restored: the status line counts them.
  void listChanged();
  // The hold an earlier run left (nothing: none).
  void restoreHold(std::optional<EpochMs> since);
  // The program is ending: nothing more is started or told.
  void shutdown();

  const MonitorFigures& figures() const { return m_figures; }
  bool checkAll() const { return m_checkAll; }
  // A pass walks the rows or checks it started are not back yet.
  bool passUnderWay() const;
  const MonitorStatus& status() const { return m_status; }

 private:
  struct Confirm {
    ItemId item;
    int hint;  // the row it had
    Scheduler::Instant due;
  };
  enum class Phase { Walk, Recheck, Confirm, Drain };
  // Why a check is made.
  enum class Purpose { Check, Try, Confirm, Verify };
  // A search the pass started, in the order they left.
  struct Sent {
    Purpose purpose = Purpose::Check;
    bool verifiable = false;         // a confirmation that went out with verifiers
    std::optional<Verdict> verdict;  // its answer, once in
  };
  // A search the pass makes before anything else; a verifier is chosen as it leaves.
  struct Planned {
    Purpose purpose = Purpose::Check;
    ItemId item = 0;
    int hint = 0;
    bool verifiable = false;
  };
  struct Voucher {
    ItemId item;
    int row;  // the row it had
  };
  struct ConfirmedMiss {
    ItemId item;
    EpochMs at;
    std::size_t sent;  // its place among the pass's searches
  };
  // What a pass has learnt so far and still has to do.
  struct Pass {
    int number = 0;
    std::uint64_t generation = 0;
    bool walking = true;  // still starting checks (else it waits for the answers out)
    Phase phase = Phase::Walk;
    EpochMs startedAt = 0;
    Scheduler::Instant startedWhen;
    // The walk
    int reference = -1;  // the 参照宝贝's row at the start; -1 none
    bool referenceDone = false;
    int nextRow = 0;
    // The rows the site refused, checked again before the pass ends
    std::vector<ItemId> refused;
    std::deque<ItemId> round;
    int rounds = 0;
    bool recheckStarted = false;
    // Items missed once, waiting for their second check; items missed twice
    std::vector<Confirm> confirms;
    std::deque<Planned> plan;
    std::vector<Sent> sent;
    std::vector<ConfirmedMiss> confirmedMisses;
    // What says whether its misses can be trusted
    int indexedAtStart = 0;
    bool referenceIndexed = false;  // the 参照宝贝 was indexed at the start
    bool referenceMissed = false;
    std::unordered_set<ItemId> missedIndexed;  // items indexed at the start that missed
    std::vector<ItemId> heldNew;               // never indexed, missed while the 参照宝贝 was missed
    int found = 0;                             // 已收录 answers
    int othersFound = 0;                       // 已收录 answers of items other than the 参照宝贝
    std::deque<Voucher> vouchers;              // items found lately and not missed since, the newest last
    bool latestFound = false;                  // the latest real answer found its item
    bool tryOut = false;                       // a try made during a pause is not back yet
    int out = 0;                               // checks of this pass not back yet
  };
  // A check under way.
  struct Out {
    int pass = 0;
    ItemId item = 0;
    int hint = 0;
    std::uint64_t generation = 0;
    Purpose purpose = Purpose::Check;
    std::size_t sent = 0;
    Scheduler::Instant startedWhen;
  };
  // What the searches around a confirmation say of it.
  enum class Vouch { Found, Missed, Unknown, NoVerifier };

  void beginPass();
  void advance();
  bool planStep(Pass& p);
  bool walkStep(Pass& p);
  bool recheckStep(Pass& p);
  bool confirmStep(Pass& p);
  void planConfirmation(Pass& p, ItemId item, int hint);
  void waitOutPause(Pass& p);
  bool paced();
  bool allBack(Pass& p);
  bool walkGoesOn(const Pass& p) const;
  void startCheck(Pass& p, int row, Purpose purpose = Purpose::Check, bool verifiable = false);
  void answered(std::uint64_t ticket, SearchOutcome outcome);
  void learn(Pass& p, const Out& out, const SearchOutcome& outcome, int row, const AppliedCheck& applied);
  void heardForPace(const Out& out, const SearchOutcome& outcome);
  void endWalk(Pass& p);
  void finishPass();
  void abandonPass();
  bool doubted(const Pass& p, std::string& why) const;
  int verifierRow(const Pass& p) const;
  Vouch vouchFor(const Pass& p, const ConfirmedMiss& miss) const;
  void hold(Pass& p, const std::string& why);
  void tellDrop(Pass& p, ItemId item, EpochMs at);

  void wakeAt(Scheduler::Instant when);
  void cancelWake();
  EpochMs nowMs() const;
  std::string pauseText() const;
  void warn(const std::string& text);
  void showLine(std::string line);
  void showBetweenPasses();
  void publish();
  EventItem eventItem(int row) const;
  bool wanted(int row) const;

  ListRows& m_rows;
  TitleSearch& m_search;
  Scheduler& m_time;
  MonitorObserver& m_observer;
  // The events of a pass, gathered until it ends, go to the observer.
  class ToObserver final : public Notifier {
   public:
    explicit ToObserver(MonitorObserver& o) : m_o(o) {}
    void notify(const Event& e) override { m_o.told(e); }

   private:
    MonitorObserver& m_o;
  } m_toObserver;
  PassEvents m_events;

  MonitorFigures m_figures;
  bool m_checkAll = true;
  bool m_shutdown = false;
  std::optional<Pass> m_pass;
  std::map<std::uint64_t, Out> m_out;
  std::uint64_t m_nextTicket = 1;
  std::optional<Scheduler::TimerId> m_wake;
  std::optional<Scheduler::Instant> m_lastSearch;
  // The pace while the site pushes back (kept from pass to pass)
  BackOff m_backOff;
  ItemId m_tryItem = 0;
  std::optional<Scheduler::Instant> m_pauseUntil;
  bool m_pauseTold = false;
  int m_unrecognisedInARow = 0;
  bool m_siteChangeTold = false;
  // The hold, over as many passes as the outage lasts
  std::optional<EpochMs> m_heldSince;
  std::set<ItemId> m_referenceDropTold;
  MonitorStatus m_status;
  // Checks answer through this; gone with the engine.
  std::shared_ptr<MonitorEngine*> m_self;
};

}  // namespace quorvane
