#include "history/list_replay.h"

#include "history/history_days.h"

namespace quorvane {

IndexState knownAfter(IndexState known, CheckVerdict verdict, bool dropped) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return IndexState::Indexed;
    case CheckVerdict::NotIndexed:
      return dropped || known != IndexState::Indexed ? IndexState::NotIndexed : known;
    case CheckVerdict::Failed:
      break;
  }
  return known;
}

void replayItem(const std::vector<StateChange>& changes, const std::vector<MembershipChange>& membership,
                DayDeltas& into) {
  bool onList = false;
  IndexState known = IndexState::Unknown;
  const auto counted = [&](IndexState state) {
    return DayDelta{onList && state == IndexState::Indexed, onList && state == IndexState::NotIndexed, 0, 0};
  };
  const auto moveTo = [&](EpochMs at, bool nowOnList, IndexState nowKnown, bool dropped) {
    const DayDelta before = counted(known);
    const bool newly = known != IndexState::Indexed && nowKnown == IndexState::Indexed;
    const bool wasOnList = onList;
    onList = nowOnList;
    known = nowKnown;
    const DayDelta after = counted(known);
    DayDelta& d = into[localDay(at)];
    d.indexed += after.indexed - before.indexed;
    d.notIndexed += after.notIndexed - before.notIndexed;
    d.dropped += dropped && wasOnList;
    d.newlyIndexed += newly && wasOnList;
  };
  auto change = changes.begin();
  auto member = membership.begin();
  while (change != changes.end() || member != membership.end()) {
    // Joinings first at the same moment, leavings last.
    const bool takeMember = member != membership.end() && (change == changes.end() || member->at < change->at ||
                                                           (member->at == change->at && member->joined));
    if (takeMember) {
      moveTo(member->at, member->joined, known, false);
      ++member;
    } else {
      moveTo(change->at, onList, knownAfter(known, change->verdict, change->dropped), change->dropped);
      ++change;
    }
  }
}

std::vector<ListDay> listDaysFrom(const DayDeltas& deltas, const std::map<DayNumber, std::pair<int, int>>& checks,
                                  ListDay before) {
  std::vector<ListDay> days;
  int indexed = before.indexed, notIndexed = before.notIndexed;
  auto delta = deltas.begin();
  auto checked = checks.begin();
  while (delta != deltas.end() || checked != checks.end()) {
    const DayNumber day = delta == deltas.end()     ? checked->first
                          : checked == checks.end() ? delta->first
                                                    : std::min(delta->first, checked->first);
    ListDay out;
    out.day = day;
    if (delta != deltas.end() && delta->first == day) {
      indexed += delta->second.indexed;
      notIndexed += delta->second.notIndexed;
      out.dropped = delta->second.dropped;
      out.newlyIndexed = delta->second.newlyIndexed;
      ++delta;
    }
    if (checked != checks.end() && checked->first == day) {
      out.checks = checked->second.first;
      out.failed = checked->second.second;
      ++checked;
    }
    out.indexed = indexed;
    out.notIndexed = notIndexed;
    days.push_back(out);
  }
  return days;
}

}  // namespace quorvane
