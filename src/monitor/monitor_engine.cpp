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
// Items found lately that a confirmation can be verified against.
constexpr std::size_t kVouchers = 16;

constexpr const char* kReferenceMissedWhy = "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数";
constexpr const char* kHalfMissedWhy = "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数";
constexpr const char* kVerifierMissedWhy =
    "确认掉收录时，刚刚还查得到的宝贝也查不到了：网站可能出了问题，本轮结果暂不作数";
constexpr const char* kNoVerifierWhy =
    "没有别的查得到的宝贝可以对照，无法确认网站的搜索正常，本轮结果暂不作数：请把一个一直收录的宝贝设为参照宝贝";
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
    if (planStep(p)) return;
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

// What the pass planned goes first: a confirmation with its verifiers leaves
// as one run, nothing between. A pause holds it (a verifier must leave right
// after its confirmation, or the confirmation is not verified).
bool MonitorEngine::planStep(Pass& p) {
  while (!p.plan.empty()) {
    if (m_backOff.paused()) return false;
    if (!paced()) return true;
    const Planned next = p.plan.front();
    p.plan.pop_front();
    const int row = next.purpose == Purpose::Verify ? verifierRow(p) : m_rows.rowOf(next.item, next.hint);
    if (row < 0) continue;  // removed meanwhile, or nothing to verify against any more
    startCheck(p, row, next.purpose, next.verifiable);
    wakeAt(*m_lastSearch + kSearchSpacing);
    return true;
  }
  return false;
}

// A second check between two verifiers: the search that leaves just before it
// and the one just after must find their items for its miss to count.
void MonitorEngine::planConfirmation(Pass& p, ItemId item, int hint) {
  const bool verifiable = verifierRow(p) >= 0;
  const bool verifierBefore = !p.plan.empty()   ? p.plan.back().purpose == Purpose::Verify
                              : !p.sent.empty() ? p.sent.back().purpose == Purpose::Verify
                                                : false;
  if (verifiable && !verifierBefore) p.plan.push_back({Purpose::Verify});
  p.plan.push_back({Purpose::Confirm, item, hint, verifiable});
  if (verifiable) p.plan.push_back({Purpose::Verify});
}

bool MonitorEngine::walkStep(Pass& p) {
  if (m_backOff.paused()) {
    waitOutPause(p);
    return true;
  }
  // Items missed once whose minute has passed get their second check first,
  // while the site is seen finding items.
  const Scheduler::Instant now = m_time.now();
  if (p.latestFound && verifierRow(p) >= 0) {
    const auto due = std::find_if(p.confirms.begin(), p.confirms.end(), [&](const Confirm& c) { return c.due <= now; });
    if (due != p.confirms.end()) {
      const Confirm c = *due;
      p.confirms.erase(due);
      planConfirmation(p, c.item, c.hint);
      planStep(p);
      return true;
    }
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
  // A row still waiting for its second check (an earlier pass could not make
  // it) is confirmed like the others, with its verifiers.
  const bool confirms = shownState(*m_rows.row(row)) == RowState::Pending;
  if (!confirms && !paced()) return true;
  if (row == p.reference && !p.referenceDone) {
    p.referenceDone = true;
  } else {
    ++p.nextRow;
  }
  if (confirms) {
    p.confirms.push_back({m_rows.row(row)->item.id, row, now});
    wakeAt(now);
    return true;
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
    if (shownState(*m_rows.row(row)) == RowState::Pending) {
      planConfirmation(p, item, row);
      planStep(p);
      return true;
    }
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
  for (const Confirm& c : p.confirms) planConfirmation(p, c.item, c.hint);
  p.confirms.clear();
  planStep(p);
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
  startCheck(p, row, Purpose::Try);
  wakeAt(*m_lastSearch + kLongestCheck);
}

// The pace the engine keeps: a search a kSearchSpacing, at most
// kSearchesAtOnce out (an answer wakes the engine; one that never comes is
// given up after the longest a check can take).
bool MonitorEngine::paced() {
  const Scheduler::Instant now = m_time.now();
  int out = 0;
  std::optional<Scheduler::Instant> firstGivenUp;
  for (const auto& [ticket, o] : m_out) {
    const Scheduler::Instant givenUp = o.startedWhen + kLongestCheck;
    if (givenUp <= now) continue;
    ++out;
    firstGivenUp = firstGivenUp ? std::min(*firstGivenUp, givenUp) : givenUp;
  }
  if (out >= kSearchesAtOnce) {
    wakeAt(*firstGivenUp);
    return false;
  }
  if (!m_lastSearch) return true;
  const Scheduler::Instant next = *m_lastSearch + kSearchSpacing;
  if (now >= next) return true;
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

void MonitorEngine::startCheck(Pass& p, int row, Purpose purpose, bool verifiable) {
  const ItemRow& r = *m_rows.row(row);
  const std::uint64_t ticket = m_nextTicket++;
  m_lastSearch = m_time.now();
  m_out[ticket] = Out{p.number, r.item.id, row, p.generation, purpose, p.sent.size(), *m_lastSearch};
  p.sent.push_back({purpose, verifiable, std::nullopt});
  ++p.out;
  if (purpose == Purpose::Try) p.tryOut = true;
  std::string title = r.item.title;
  m_rows.markChecking(row);
  m_observer.rowStarted(row);
  if (purpose != Purpose::Try) showLine(kWalkingLine);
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
    if (out.purpose == Purpose::Try) p->tryOut = false;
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
    // An answer of an earlier pass frees its place among the searches out.
    if (m_pass && m_pass->walking) advance();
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
  switch (m_backOff.heard(answer, out.purpose == Purpose::Try)) {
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
  if (out.sent < p.sent.size()) p.sent[out.sent].verdict = outcome.verdict;
  std::erase_if(p.vouchers, [item](const Voucher& v) { return v.item == item; });
  if (outcome.verdict == Verdict::Indexed) {
    ++p.found;
    if (!isReference) ++p.othersFound;
    p.vouchers.push_back({item, row});
    // The oldest goes, but never the 参照宝贝.
    if (p.vouchers.size() > kVouchers) {
      p.vouchers.erase(p.vouchers.begin() + (p.vouchers.front().item == m_rows.reference() ? 1 : 0));
    }
  }
  if (outcome.verdict != Verdict::Failed) p.latestFound = outcome.verdict == Verdict::Indexed;
  if (applied.firstMiss || applied.confirmedMiss) {
    p.missedIndexed.insert(item);
    if (isReference) p.referenceMissed = true;
  } else if (outcome.verdict == Verdict::NotIndexed && applied.record.verdict == CheckVerdict::NotIndexed &&
             shownState(*m_rows.row(row)) == RowState::Pending) {
    p.heldNew.push_back(item);  // never indexed, missed while the 参照宝贝 was missed
  }

  // A verifier that misses is not confirmed in this pass: the next one checks it again.
  const auto confirm =
      std::find_if(p.confirms.begin(), p.confirms.end(), [item](const Confirm& c) { return c.item == item; });
  if (applied.firstMiss && out.purpose != Purpose::Verify) {
    if (confirm == p.confirms.end()) p.confirms.push_back({item, row, m_time.now() + kConfirmAfter});
  } else if (confirm != p.confirms.end() && outcome.verdict != Verdict::Failed) {
    p.confirms.erase(confirm);  // answered for real: nothing more to confirm
  }
  if (applied.confirmedMiss) p.confirmedMisses.push_back({item, applied.record.at, out.sent});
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
    // Each confirmation on what was found around it: the verified ones are
    // drops; one beside a verifier that missed holds the pass; one that could
    // not be verified waits for the next pass.
    std::optional<std::string> trouble;
    std::vector<ItemId> unverified;
    for (const ConfirmedMiss& miss : p.confirmedMisses) {
      switch (vouchFor(p, miss)) {
        case Vouch::Found:
          tellDrop(p, miss.item, miss.at);
          break;
        case Vouch::Missed:
          trouble = kVerifierMissedWhy;
          break;
        case Vouch::NoVerifier:
          if (!trouble) trouble = kNoVerifierWhy;
          unverified.push_back(miss.item);
          break;
        case Vouch::Unknown:
          unverified.push_back(miss.item);
          break;
      }
    }
    p.confirmedMisses.clear();
    if (trouble) {
      hold(p, *trouble);
    } else {
      for (const ItemId item : p.heldNew) m_rows.settleMiss(m_rows.rowOf(item, 0));
      for (const ItemId item : unverified) m_rows.holdMiss(m_rows.rowOf(item, 0));
      if (m_heldSince && p.found > 0) {
        m_heldSince.reset();
        m_observer.holdChanged(std::nullopt);
        warn(kHoldEndedText);
      }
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

// The row that vouches for the search: the 参照宝贝's when it was found in
// this pass and has not missed since, else the row found last; -1 none.
int MonitorEngine::verifierRow(const Pass& p) const {
  const ItemId reference = m_rows.reference();
  const auto isReference = [&](const Voucher& v) { return v.item == reference; };
  if (const auto r = std::find_if(p.vouchers.begin(), p.vouchers.end(), isReference); r != p.vouchers.end()) {
    if (const int row = m_rows.rowOf(r->item, r->row); row >= 0) return row;
  }
  for (auto v = p.vouchers.rbegin(); v != p.vouchers.rend(); ++v) {
    if (const int row = m_rows.rowOf(v->item, v->row); row >= 0) return row;
  }
  return -1;
}

// A confirmation counts when the searches that left just before and just after
// it found their items: an outage that covers it covers one of them too.
MonitorEngine::Vouch MonitorEngine::vouchFor(const Pass& p, const ConfirmedMiss& miss) const {
  const Sent& confirmation = p.sent[miss.sent];
  if (confirmation.purpose == Purpose::Confirm && !confirmation.verifiable) return Vouch::NoVerifier;
  const Sent* before = miss.sent > 0 ? &p.sent[miss.sent - 1] : nullptr;
  const Sent* after = miss.sent + 1 < p.sent.size() ? &p.sent[miss.sent + 1] : nullptr;
  const auto found = [](const Sent* s) { return s && s->verdict == Verdict::Indexed; };
  if (found(before) && found(after)) return Vouch::Found;
  const auto verifierMissed = [](const Sent* s) {
    return s && s->purpose == Purpose::Verify && s->verdict == Verdict::NotIndexed;
  };
  return verifierMissed(before) || verifierMissed(after) ? Vouch::Missed : Vouch::Unknown;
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

// A confirmed drop is told; the 参照宝贝's own drop also with the advice to
// choose another, once.
void MonitorEngine::tellDrop(Pass& p, ItemId item, EpochMs at) {
  const int row = m_rows.rowOf(item, 0);
  if (row < 0 || !m_rows.confirmDrop(row, at)) return;
  ++m_status.drops;
  m_events.itemFound(p.number, EventKind::Drop, eventItem(row), at);
  if (item == m_rows.reference() && m_referenceDropTold.insert(item).second) warn(kReferenceDroppedText);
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
