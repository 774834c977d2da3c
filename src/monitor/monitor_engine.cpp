#include "monitor/monitor_engine.h"

#include <algorithm>

#include "core/local_time.h"
#include "core/settings.h"
#include "monitor/check_rule.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"

namespace quorvane {
namespace {

constexpr const char* kWalkingLine = " 正在查询宝贝收录情况...";
constexpr const char* kConfirmingLine = " 正在确认可能掉收录的宝贝（一分钟后再查一次）...";
constexpr const char* kStoppedLine = " 已停止监测！";
constexpr const char* kHeldNote = "  查询结果暂不作数";
// The refused rows are checked again at most this many rounds.
constexpr int kRecheckRounds = 3;

constexpr const char* kReferenceMissedWhy = "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数";
constexpr const char* kHalfMissedWhy = "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数";
constexpr const char* kVerifierMissedWhy =
    "确认掉收录时，刚刚还查得到的宝贝也查不到了：网站可能出了问题，本轮结果暂不作数";
constexpr const char* kHoldEndedText = "网站的搜索恢复正常了，查询结果重新作数；暂不作数的宝贝会重新确认";
constexpr const char* kReferenceDroppedText =
    "参照宝贝自己掉收录了（别的宝贝都查得到）：请在列表里另选一个一直收录的宝贝作参照宝贝";
constexpr const char* kSiteChangedText = "网站返回的页面认不出了，网站可能改版了：这些查询算作查询失败，不会算成掉收录";

BackOff::Answer paceAnswer(const SearchOutcome& outcome) {
  if (isRefusal(outcome)) return BackOff::Answer::Refusal;
  return outcome.verdict != Verdict::Failed ? BackOff::Answer::Real : BackOff::Answer::OtherFailure;
}

}  // namespace

MonitorEngine::MonitorEngine(ListRows& rows, TitleSearch& search, Scheduler& time, MonitorObserver& observer)
    : m_rows(rows),
      m_search(search),
      m_time(time),
      m_observer(observer),
      m_toObserver(observer),
      m_events(m_toObserver),
      m_self(std::make_shared<MonitorEngine*>(this)) {
  m_figures.IntervalMinutes = static_cast<int>(settingEntry(Setting::Interval).fallback);
}

MonitorEngine::~MonitorEngine() {
  *m_self = nullptr;
  cancelWake();
}

// ---- Commands ----

MonitorEngine::Start MonitorEngine::start() {
  if (m_figures.MonitorState == kRunning) return Start::AlreadyRunning;
  if (m_rows.count() < 1) return Start::NoTitles;
  m_figures.MonitorState = kRunning;
  ++m_figures.PassCount;
  m_observer.passCounted(m_figures.PassCount);
  runPass();
  return Start::Started;
}

void MonitorEngine::stop() {
  m_figures.MonitorState = kStopped;
  m_figures.ElapsedMinutes = 0;
  m_observer.countdownRunning(false);
  if (m_pass && m_pass->walking) {
    endWalk(*m_pass);
  } else {
    showLine(kStoppedLine);
  }
}

void MonitorEngine::minuteTick() {
  const int elapsed = ++m_figures.ElapsedMinutes;
  showBetweenPasses();
  if (elapsed < m_figures.IntervalMinutes) return;
  m_figures.ElapsedMinutes = 0;
  m_observer.countdownRunning(false);
  ++m_figures.PassCount;
  m_observer.passCounted(m_figures.PassCount);
  runPass();
}

void MonitorEngine::runPass() {
  if (m_shutdown) return;
  // A pass walking the rows starts over; its misses were never weighed.
  if (m_pass && m_pass->walking) abandonPass();
  beginPass();
}

void MonitorEngine::setInterval(int minutes) {
  m_figures.IntervalMinutes =
      settingAllows(Setting::Interval, minutes) ? minutes : static_cast<int>(settingEntry(Setting::Interval).fallback);
}

void MonitorEngine::setCheckAll(bool all) { m_checkAll = all; }

void MonitorEngine::listReplaced() {
  if (m_figures.MonitorState != kRunning || m_shutdown) return;
  if (!(m_pass && m_pass->walking)) {
    // Between two passes: the countdown gives way to a pass over the new list.
    m_observer.countdownRunning(false);
    m_figures.ElapsedMinutes = 0;
  }
  ++m_figures.PassCount;
  m_observer.passCounted(m_figures.PassCount);
  runPass();
}

void MonitorEngine::listChanged() {
  if (m_figures.MonitorState == kRunning && !(m_pass && m_pass->walking)) showBetweenPasses();
  publish();
}

void MonitorEngine::restoreHold(std::optional<EpochMs> since) {
  m_heldSince = since;
  publish();
}

void MonitorEngine::shutdown() {
  m_shutdown = true;
  cancelWake();
}

bool MonitorEngine::passUnderWay() const { return m_pass && (m_pass->walking || m_pass->out > 0); }

// ---- The pass ----

void MonitorEngine::beginPass() {
  // What an earlier pass left waiting for its answers is weighed first.
  if (m_pass) finishPass();
  Pass p;
  p.number = m_figures.PassCount;
  p.generation = m_rows.generation();
  p.startedAt = nowMs();
  p.startedWhen = m_time.now();
  for (int row = 0; row < m_rows.count(); ++row) {
    const ItemRow& r = *m_rows.row(row);
    if (r.item.lastKnown == IndexState::Indexed) ++p.indexedAtStart;
  }
  if (m_rows.reference() != 0) {
    p.reference = m_rows.rowOf(m_rows.reference(), 0);
    if (p.reference >= 0) p.referenceIndexed = m_rows.row(p.reference)->item.lastKnown == IndexState::Indexed;
  }
  m_pass = std::move(p);
  m_status.lastPassStarted = m_pass->startedAt;
  m_status.nextPassDue.reset();
  showLine(kWalkingLine);
  advance();
}

bool MonitorEngine::walkGoesOn(const Pass& p) const {
  return !m_shutdown && m_figures.MonitorState == kRunning && m_rows.generation() == p.generation;
}

// Starts whatever the pass does next, or sets the wake-up for it. Each step
// says true when it started or is waiting for something, false when its phase
// is over.
void MonitorEngine::advance() {
  if (!m_pass || !m_pass->walking || m_shutdown) return;
  Pass& p = *m_pass;
  cancelWake();
  if (!walkGoesOn(p)) {
    if (m_rows.generation() != p.generation) {
      abandonPass();  // the list was replaced under it
      return;
    }
    endWalk(p);
    return;
  }
  for (;;) {
    switch (p.phase) {
      case Phase::Walk:
        if (walkStep(p)) return;
        p.phase = Phase::Recheck;
        break;
      case Phase::Recheck:
        if (recheckStep(p)) return;
        p.phase = Phase::Confirm;
        break;
      case Phase::Confirm:
        if (confirmStep(p)) return;
        p.phase = Phase::Verify;
        break;
      case Phase::Verify:
        if (verifyStep(p)) return;
        p.phase = Phase::Drain;
        break;
      case Phase::Drain:
        if (!allBack(p)) return;
        endWalk(p);
        return;
    }
  }
}

bool MonitorEngine::wanted(int row) const { return m_checkAll || shownState(*m_rows.row(row)) != RowState::Indexed; }

bool MonitorEngine::walkStep(Pass& p) {
  if (m_backOff.paused()) {
    waitOutPause(p);
    return true;
  }
  // Items missed once whose minute has passed get their second check first.
  const Scheduler::Instant now = m_time.now();
  const auto due = std::find_if(p.confirms.begin(), p.confirms.end(), [&](const Confirm& c) { return c.due <= now; });
  if (due != p.confirms.end()) {
    if (!paced()) return true;
    const Confirm c = *due;
    p.confirms.erase(due);
    const int row = m_rows.rowOf(c.item, c.hint);
    if (row >= 0) startCheck(p, row);
    wakeAt(*m_lastSearch + kSearchSpacing);
    return true;
  }
  // The 参照宝贝 first: what it finds says whether the pass can be trusted.
  int row = -1;
  if (!p.referenceDone && p.reference >= 0) {
    row = p.reference;
  } else {
    while (p.nextRow < m_rows.count() && (p.nextRow == p.reference || !wanted(p.nextRow))) ++p.nextRow;
    if (p.nextRow >= m_rows.count()) return false;
    row = p.nextRow;
  }
  if (!paced()) return true;
  if (row == p.reference && !p.referenceDone) {
    p.referenceDone = true;
  } else {
    ++p.nextRow;
  }
  startCheck(p, row);
  wakeAt(*m_lastSearch + kSearchSpacing);
  return true;
}

// The rows the site refused, once the answers of the walk are in; a row a try
// got through for meanwhile is not checked again. A pause the walk began is
// waited out first; one these checks begin carries over to the next pass, so a
// title the site refuses for good cannot hold this pass's drops back.
bool MonitorEngine::recheckStep(Pass& p) {
  for (;;) {
    if (p.recheckStarted && m_backOff.paused()) return false;
    if (p.round.empty()) {
      if (!allBack(p)) return true;
      if (p.rounds >= kRecheckRounds || p.refused.empty()) return false;
      p.round.assign(p.refused.begin(), p.refused.end());
      ++p.rounds;
    }
    if (m_backOff.paused()) {
      waitOutPause(p);
      return true;
    }
    const ItemId item = p.round.front();
    const auto still = std::find(p.refused.begin(), p.refused.end(), item);
    if (still == p.refused.end()) {
      p.round.pop_front();
      continue;
    }
    if (!paced()) return true;
    p.round.pop_front();
    p.refused.erase(still);
    p.recheckStarted = true;
    const int row = m_rows.rowOf(item, 0);
    if (row < 0) continue;
    showLine(kWalkingLine);
    startCheck(p, row);
    wakeAt(*m_lastSearch + kSearchSpacing);
    return true;
  }
}

// The second checks of the items missed once, each a minute after its miss;
// while the site refuses they wait for the next pass, still 待确认.
bool MonitorEngine::confirmStep(Pass& p) {
  if (p.confirms.empty()) return false;
  if (!allBack(p)) return true;
  if (m_backOff.paused()) return false;
  const Scheduler::Instant now = m_time.now();
  const auto latest = std::max_element(p.confirms.begin(), p.confirms.end(), [](const Confirm& a, const Confirm& b) {
                        return a.due < b.due;
                      })->due;
  if (latest > now) {
    showLine(kConfirmingLine);
    wakeAt(latest);
    return true;
  }
  if (!paced()) return true;
  const Confirm c = p.confirms.front();
  p.confirms.erase(p.confirms.begin());
  const int row = m_rows.rowOf(c.item, c.hint);
  if (row >= 0) startCheck(p, row);
  wakeAt(*m_lastSearch + kSearchSpacing);
  return true;
}

// Before drops are told, one item found in this pass (the 参照宝贝 when there
// is one) is checked once more: if the search broke while the second checks
// ran, it misses too, and the misses prove nothing.
bool MonitorEngine::verifyStep(Pass& p) {
  if (p.verified != Pass::Verified::NotAsked) return p.verified == Pass::Verified::Asked && !allBack(p);
  if (!allBack(p)) return true;
  std::string why;
  if (p.confirmedMisses.empty() || doubted(p, why) || m_backOff.paused()) return false;
  const std::optional<ItemId> verifier = verifierFor(p);
  if (!verifier) return false;
  const int row = m_rows.rowOf(*verifier, 0);
  if (row < 0) return false;
  if (!paced()) return true;
  p.verified = Pass::Verified::Asked;
  p.verifying = *verifier;
  startCheck(p, row, false, true);
  wakeAt(*m_lastSearch + kLongestCheck);
  return true;
}

// While the checks pause for the site: wait, then try the row refused last,
// until a try gets a real answer.
void MonitorEngine::waitOutPause(Pass& p) {
  const Scheduler::Instant now = m_time.now();
  if (p.tryOut) {
    // Its answer goes on; one that never comes is given up.
    const Scheduler::Instant giveUp = *m_lastSearch + kLongestCheck;
    if (now < giveUp) {
      wakeAt(giveUp);
      return;
    }
    p.tryOut = false;
  }
  if (!m_pauseUntil) {
    const Scheduler::Instant from = m_lastSearch ? std::max(now, *m_lastSearch + kSearchSpacing) : now;
    m_pauseUntil = from + m_backOff.wait();
  }
  showLine(" " + pauseText());
  if (now < *m_pauseUntil) {
    wakeAt(*m_pauseUntil);
    return;
  }
  const int row = m_rows.rowOf(m_tryItem, 0);
  if (row < 0) {
    // The row was removed meanwhile: the next row tries.
    m_backOff.reset();
    m_pauseUntil.reset();
    publish();
    wakeAt(now);
    return;
  }
  if (!paced()) return;
  m_pauseUntil.reset();
  startCheck(p, row, true);
  wakeAt(*m_lastSearch + kLongestCheck);
}

bool MonitorEngine::paced() {
  if (!m_lastSearch) return true;
  const Scheduler::Instant next = *m_lastSearch + kSearchSpacing;
  if (m_time.now() >= next) return true;
  wakeAt(next);
  return false;
}

// Every check of the pass is back, or the longest a check can take has passed
// since the last one started.
bool MonitorEngine::allBack(Pass& p) {
  if (p.out == 0) return true;
  const Scheduler::Instant giveUp = (m_lastSearch ? *m_lastSearch : p.startedWhen) + kLongestCheck;
  if (m_time.now() >= giveUp) return true;
  wakeAt(giveUp);
  return false;
}

void MonitorEngine::startCheck(Pass& p, int row, bool isTry, bool verifies) {
  const ItemRow& r = *m_rows.row(row);
  const std::uint64_t ticket = m_nextTicket++;
  m_out[ticket] = Out{p.number, r.item.id, row, p.generation, isTry, verifies};
  ++p.out;
  if (isTry) p.tryOut = true;
  m_lastSearch = m_time.now();
  std::string title = r.item.title;
  m_rows.markChecking(row);
  m_observer.rowStarted(row);
  if (!isTry) showLine(kWalkingLine);
  m_search.search(std::move(title), [self = std::weak_ptr<MonitorEngine*>(m_self), ticket](SearchOutcome outcome) {
    if (const auto engine = self.lock(); engine && *engine) (*engine)->answered(ticket, std::move(outcome));
  });
}

// An answer, on the engine's thread: applied to the item's row wherever it
// stands by now, nowhere once the list was replaced or the item removed.
void MonitorEngine::answered(std::uint64_t ticket, SearchOutcome outcome) {
  const auto found = m_out.find(ticket);
  if (found == m_out.end() || m_shutdown) return;
  const Out out = found->second;
  m_out.erase(found);
  Pass* p = m_pass && m_pass->number == out.pass ? &*m_pass : nullptr;
  if (p) {
    --p->out;
    if (out.isTry) p->tryOut = false;
  }
  ++m_status.checksByAnswer[static_cast<std::size_t>(answerLook(outcome.answer).answer)];
  const int row = m_rows.generation() == out.generation ? m_rows.rowOf(out.item, out.hint) : -1;
  if (row >= 0) {
    const bool holdMisses = p && p->referenceIndexed && p->referenceMissed;
    if (const std::optional<AppliedCheck> applied = m_rows.applyCheck(row, outcome, nowMs(), holdMisses)) {
      heardForPace(out, outcome);
      if (p) learn(*p, out, outcome, row, *applied);
    }
  }
  if (!p) {
    listChanged();
    return;
  }
  publish();
  if (p->walking) {
    advance();  // the answer may have changed what the walk waits for
  } else {
    listChanged();
    if (p->out == 0) finishPass();
  }
}

// The pace: refusals in a row pause the checks (told once an incident).
void MonitorEngine::heardForPace(const Out& out, const SearchOutcome& outcome) {
  const BackOff::Answer answer = paceAnswer(outcome);
  if (answer == BackOff::Answer::Refusal) m_tryItem = out.item;
  switch (m_backOff.heard(answer, out.isTry)) {
    case BackOff::Change::Paused:
      m_pauseUntil.reset();
      if (!m_pauseTold) {
        m_pauseTold = true;
        const Scheduler::Instant from = std::max(m_time.now(), *m_lastSearch + kSearchSpacing);
        m_pauseUntil = from + m_backOff.wait();
        warn(pauseText());
      }
      break;
    case BackOff::Change::Longer:
      m_pauseUntil.reset();
      break;
    case BackOff::Change::Ended:
      m_pauseTold = false;
      m_pauseUntil.reset();
      break;
    case BackOff::Change::None:
      break;
  }
  if (outcome.answer == AnswerClass::Unrecognised) {
    if (++m_unrecognisedInARow >= kUnrecognisedToWarn && !m_siteChangeTold) {
      m_siteChangeTold = true;
      warn(kSiteChangedText);
    }
  } else if (outcome.verdict != Verdict::Failed) {
    m_unrecognisedInARow = 0;
    m_siteChangeTold = false;
  }
}

// What an answer says about the pass beyond its row: the refused rows, the
// misses to confirm, whether the search can be trusted, what is worth telling.
void MonitorEngine::learn(Pass& p, const Out& out, const SearchOutcome& outcome, int row, const AppliedCheck& applied) {
  const ItemId item = out.item;
  const auto refused = std::find(p.refused.begin(), p.refused.end(), item);
  if (isRefusal(outcome)) {
    if (refused == p.refused.end()) p.refused.push_back(item);
  } else if (refused != p.refused.end() && outcome.verdict != Verdict::Failed) {
    p.refused.erase(refused);  // a try got through: no need to check it again
  }

  const bool isReference = item == m_rows.reference() && p.reference >= 0;
  if (outcome.verdict == Verdict::Indexed) {
    if (!isReference) ++p.othersFound;
    p.lastFound = item;
  }
  if (applied.firstMiss || applied.confirmedMiss) {
    p.missedIndexed.insert(item);
    if (isReference) p.referenceMissed = true;
  } else if (outcome.verdict == Verdict::NotIndexed && applied.record.verdict == CheckVerdict::NotIndexed &&
             shownState(*m_rows.row(row)) == RowState::Pending) {
    p.heldNew.push_back(item);  // never indexed, missed while the 参照宝贝 was missed
  }
  if (out.verifies) {
    p.verified = outcome.verdict == Verdict::Indexed      ? Pass::Verified::Found
                 : outcome.verdict == Verdict::NotIndexed ? Pass::Verified::Missed
                                                          : Pass::Verified::Failed;
  }

  const auto confirm =
      std::find_if(p.confirms.begin(), p.confirms.end(), [item](const Confirm& c) { return c.item == item; });
  if (applied.firstMiss && !out.verifies) {
    if (confirm == p.confirms.end()) p.confirms.push_back({item, row, m_time.now() + kConfirmAfter});
  } else if (confirm != p.confirms.end() && outcome.verdict != Verdict::Failed) {
    p.confirms.erase(confirm);  // answered for real: nothing more to confirm
  }
  if (applied.confirmedMiss) p.confirmedMisses.emplace_back(item, applied.record.at);
  if (applied.recovered) m_events.itemFound(p.number, EventKind::Recovered, eventItem(row), applied.record.at);
  if (applied.firstIndexed) m_events.itemFound(p.number, EventKind::Indexed, eventItem(row), applied.record.at);
}

// The pass starts no more checks: monitoring stopped, or every step is done.
// It ends once the answers out are in.
void MonitorEngine::endWalk(Pass& p) {
  p.walking = false;
  cancelWake();
  if (p.out == 0 || m_figures.MonitorState == kRunning) finishPass();
  if (m_shutdown) return;
  if (m_figures.MonitorState != kRunning) {
    showLine(kStoppedLine);
    return;
  }
  m_status.nextPassDue = nowMs() + std::int64_t{m_figures.IntervalMinutes} * 60'000;
  showBetweenPasses();
  m_observer.countdownRunning(true);
}

// The pass is weighed: its confirmed misses become drops, or its misses are held.
void MonitorEngine::finishPass() {
  if (!m_pass) return;
  Pass& p = *m_pass;
  std::string why;
  if (doubted(p, why)) {
    hold(p, why);
  } else {
    if (p.referenceMissed && p.referenceIndexed && m_referenceDropTold.insert(m_rows.reference()).second) {
      warn(kReferenceDroppedText);  // the others were found: it is the 参照宝贝 that dropped
    }
    if (!p.confirmedMisses.empty()) {
      switch (p.verified) {
        case Pass::Verified::Missed:
          hold(p, kVerifierMissedWhy);
          break;
        case Pass::Verified::Found:
          tellDrops(p);
          break;
        case Pass::Verified::NotAsked:
        case Pass::Verified::Asked:
        case Pass::Verified::Failed:
          // Nothing could vouch for the search: with nothing to ask the misses
          // stand as they are; else they stay 待确认 for the next pass.
          if (p.verified == Pass::Verified::NotAsked && !verifierFor(p)) tellDrops(p);
          break;
      }
    }
    for (const ItemId item : p.heldNew) m_rows.settleMiss(m_rows.rowOf(item, 0));
    if (m_heldSince && p.lastFound != 0 && m_pass->verified != Pass::Verified::Missed) {
      m_heldSince.reset();
      m_observer.holdChanged(std::nullopt);
      warn(kHoldEndedText);
    }
  }
  const EpochMs now = nowMs();
  const double seconds = std::chrono::duration<double>(m_time.now() - p.startedWhen).count();
  ++m_status.passesEnded;
  m_status.lastPassSeconds = seconds;
  m_status.passSecondsTotal += seconds;
  m_status.lastPassEnded = now;
  m_events.passEnded(p.number, now);
  m_pass.reset();
  publish();
}

// A pass cut short (an import, a new pass over it): its answers are not
// weighed, so the misses it made are held rather than trusted.
void MonitorEngine::abandonPass() {
  if (!m_pass) return;
  cancelWake();
  for (const ItemId item : m_pass->missedIndexed) m_rows.holdMiss(m_rows.rowOf(item, 0));
  for (const ItemId item : m_pass->heldNew) m_rows.holdMiss(m_rows.rowOf(item, 0));
  m_events.passEnded(m_pass->number, nowMs());
  m_pass.reset();
}

bool MonitorEngine::doubted(const Pass& p, std::string& why) const {
  const int misses = static_cast<int>(p.missedIndexed.size());
  if (p.referenceIndexed && p.referenceMissed) {
    // Most other indexed items found: it is the 参照宝贝 itself that dropped.
    const int othersMissed = misses - 1;
    if (!(p.othersFound > 0 && p.othersFound > othersMissed)) {
      why = kReferenceMissedWhy;
      return true;
    }
  }
  if (misses >= kFewestMissesToDoubt && misses * 2 > p.indexedAtStart) {
    why = kHalfMissedWhy;
    return true;
  }
  return false;
}

// The item that vouches for the search: the 参照宝贝 when it was found in this
// pass, else the item found last.
std::optional<ItemId> MonitorEngine::verifierFor(const Pass& p) const {
  const ItemId reference = m_rows.reference();
  if (reference != 0 && p.referenceIndexed && !p.referenceMissed && m_rows.rowOf(reference, 0) >= 0) return reference;
  if (p.lastFound != 0 && m_rows.rowOf(p.lastFound, 0) >= 0) return p.lastFound;
  return std::nullopt;
}

// The pass's misses prove nothing: its rows wait, their next miss a first miss
// again. One warning an incident, however many passes it lasts.
void MonitorEngine::hold(Pass& p, const std::string& why) {
  for (const ItemId item : p.missedIndexed) m_rows.holdMiss(m_rows.rowOf(item, 0));
  for (const ItemId item : p.heldNew) m_rows.holdMiss(m_rows.rowOf(item, 0));
  p.confirmedMisses.clear();
  if (m_heldSince) return;
  m_heldSince = nowMs();
  m_status.heldWhy = why;
  m_observer.holdChanged(m_heldSince);
  warn(why);
}

void MonitorEngine::tellDrops(Pass& p) {
  for (const auto& [item, at] : p.confirmedMisses) {
    const int row = m_rows.rowOf(item, 0);
    if (row >= 0 && m_rows.confirmDrop(row, at)) {
      ++m_status.drops;
      m_events.itemFound(p.number, EventKind::Drop, eventItem(row), at);
    }
  }
  p.confirmedMisses.clear();
}

// ---- Time and what is shown ----

void MonitorEngine::wakeAt(Scheduler::Instant when) {
  cancelWake();
  m_wake = m_time.runAt(when, [this] {
    m_wake.reset();
    advance();
  });
}

void MonitorEngine::cancelWake() {
  if (!m_wake) return;
  m_time.cancel(*m_wake);
  m_wake.reset();
}

EpochMs MonitorEngine::nowMs() const { return toEpochMs(m_time.wallNow()); }

std::string MonitorEngine::pauseText() const {
  const auto left = m_pauseUntil ? *m_pauseUntil - m_time.now() : Scheduler::Instant::duration(m_backOff.wait());
  const auto next = m_time.wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
  return "网站暂时拦截了查询，已自动放慢，" + formatLocalTime(next, "H:mm") + " 继续";
}

// Told at once: in the status line and to the owner.
void MonitorEngine::warn(const std::string& text) {
  showLine(" " + text);
  m_events.warn(m_pass ? m_pass->number : m_figures.PassCount, text, nowMs());
}

void MonitorEngine::showLine(std::string line) {
  m_status.line = std::move(line);
  publish();
}

void MonitorEngine::showBetweenPasses() {
  std::string line = Monitor_StatusLine(m_rows.counts(), m_figures.IntervalMinutes - m_figures.ElapsedMinutes);
  if (m_heldSince) line += kHeldNote;
  showLine(std::move(line));
}

void MonitorEngine::publish() {
  MonitorStatus& s = m_status;
  s.monitoring = m_figures.MonitorState == kRunning;
  s.pass = m_figures.PassCount;
  s.passUnderWay = passUnderWay();
  s.counts = m_rows.counts();
  s.minutesLeft = m_figures.IntervalMinutes - m_figures.ElapsedMinutes;
  s.heldSince = m_heldSince;
  if (!m_heldSince) s.heldWhy.clear();
  s.pausedUntil.reset();
  if (m_backOff.paused() && m_pauseUntil) {
    s.pausedUntil =
        nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(*m_pauseUntil - m_time.now()).count();
  }
  if (!s.monitoring) s.nextPassDue.reset();
  m_observer.statusChanged(s);
}

EventItem MonitorEngine::eventItem(int row) const {
  const ItemRow& r = *m_rows.row(row);
  EventItem item{r.item.title, std::string(rowLook(shownState(r)).word), r.count, std::nullopt, row};
  if (r.item.firstIndexed) item.timeToIndexMs = *r.item.firstIndexed - r.item.firstAdded;
  return item;
}

}  // namespace quorvane
