#pragma once

#include <string>
#include <vector>

#include "history/store_journal.h"
#include "monitor/list_rows.h"

namespace quorvane::testing {

using quorvane::StoreJournal;

// Search outcomes as the site gives them.
inline SearchOutcome found(std::string count) {
  SearchOutcome o;
  o.verdict = Verdict::Indexed;
  o.answer = AnswerClass::Indexed;
  o.countText = std::move(count);
  return o;
}
inline SearchOutcome notFound() {
  SearchOutcome o;
  o.verdict = Verdict::NotIndexed;
  o.answer = AnswerClass::NotIndexed;
  return o;
}
inline SearchOutcome siteError(long status) {
  SearchOutcome o;
  o.answer = AnswerClass::SiteError;
  o.status = status;
  return o;
}
inline SearchOutcome outcomeOf(CheckVerdict v) {
  switch (v) {
    case CheckVerdict::Indexed:
      return found("12");
    case CheckVerdict::NotIndexed:
      return notFound();
    case CheckVerdict::Failed:
      break;
  }
  return siteError(503);
}

// An indexed row missed twice and the drop confirmed, as a trusted pass does it.
inline void dropRow(ListRows& rows, int row, EpochMs at) {
  rows.applyCheck(row, notFound(), at);
  rows.applyCheck(row, notFound(), at);
  rows.confirmDrop(row, at);
}

// The cells a row shows, as the history keeps them.
inline ShownCells shownCells(const ItemRow& r) { return {static_cast<int>(r.state), r.count, r.time, r.reason}; }

}  // namespace quorvane::testing
