#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

// What a new verdict makes of an item's last known state. A drop is 已收录 at
// the last check that told anything, 未收录 now; a failed check tells nothing,
// so it is neither a drop nor a recovery and the state stays as it was.
struct DropStep {
  IndexState next = IndexState::Unknown;
  bool dropped = false;
  bool operator==(const DropStep&) const = default;
};
DropStep decideDrop(IndexState previous, CheckVerdict verdict);

// The state cell after a check.
ShownState shownStateAfter(CheckVerdict verdict, bool dropped);

// The balloon of a pass's drops: one item is named, several are counted with
// the first titles. A click brings the window back at selectRow.
struct DropBalloon {
  std::string title;
  std::string text;
  int selectRow = -1;
  std::string selectTitle;
};

struct DroppedRow {
  int row = 0;  // from 0
  std::string title;
};

inline constexpr std::string_view kDropBalloonTitle = "掉收录提醒";
DropBalloon dropBalloon(const std::vector<DroppedRow>& drops);

// Where the monitoring stands, as the drop alerts need it.
struct PassProgress {
  int passNumber = 0;
  bool walking = false;         // the pass is still starting row checks
  bool checksInFlight = false;  // row checks started and not yet applied
  EpochMs now = 0;
};

// Collects a pass's drops so that a pass gives one balloon: it is due once the
// pass has started its last row check and every check is in, or when the next
// pass begins. A check still out after the longest fetch cannot hold it back.
class DropAlertBatch {
 public:
  // A drop of a later pass makes the earlier pass's balloon due at once: it is given back.
  std::optional<DropBalloon> add(int passNumber, DroppedRow drop);
  // The balloon due now, if any; taking it empties the batch.
  std::optional<DropBalloon> takeDue(const PassProgress& progress);
  bool empty() const { return m_drops.empty(); }

 private:
  DropBalloon take();
  int m_pass = 0;
  std::vector<DroppedRow> m_drops;
  std::optional<EpochMs> m_walkEndedSeen;
};

// Longest a pass's balloon waits for checks still out once the pass stopped
// starting them: a fetch gives up after 60 s.
inline constexpr EpochMs kLateCheckGraceMs = 75'000;

}  // namespace quorvane
