#include "history/drop_rule.h"

namespace quorvane {
namespace {

// At most maxChars characters of a UTF-8 text, with "…" when it was longer.
std::string shortTitle(std::string_view title, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars == maxChars) return std::string(title.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(title);
}

// Balloon texts are cut at 255 bytes: a single title gets 40 characters, the
// first three of a group 16 each.
constexpr std::size_t kSingleTitleChars = 40;
constexpr std::size_t kGroupTitleChars = 16;
constexpr std::size_t kGroupTitlesShown = 3;

}  // namespace

DropStep decideDrop(IndexState previous, CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return {IndexState::Indexed, false};
    case CheckVerdict::NotIndexed:
      return {IndexState::NotIndexed, previous == IndexState::Indexed};
    case CheckVerdict::Failed:
      break;
  }
  return {previous, false};
}

ShownState shownStateAfter(CheckVerdict verdict, bool dropped) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return ShownState::Indexed;
    case CheckVerdict::NotIndexed:
      return dropped ? ShownState::Dropped : ShownState::NotIndexed;
    case CheckVerdict::Failed:
      break;
  }
  return ShownState::Failed;
}

DropBalloon dropBalloon(const std::vector<DroppedRow>& drops) {
  DropBalloon b;
  b.title = kDropBalloonTitle;
  if (drops.empty()) return b;
  b.selectRow = drops.front().row;
  b.selectTitle = drops.front().title;
  if (drops.size() == 1) {
    b.text = "宝贝“" + shortTitle(drops.front().title, kSingleTitleChars) +
             "”掉出了收录：上次查询已收录，这次未收录。\r\n点击查看。";
    return b;
  }
  b.text = std::to_string(drops.size()) + " 个宝贝掉出了收录：";
  for (std::size_t i = 0; i < drops.size() && i < kGroupTitlesShown; ++i) {
    b.text += "\r\n" + shortTitle(drops[i].title, kGroupTitleChars);
  }
  b.text += drops.size() > kGroupTitlesShown ? "\r\n等。点击查看。" : "\r\n点击查看。";
  return b;
}

std::optional<DropBalloon> DropAlertBatch::add(int passNumber, DroppedRow drop) {
  std::optional<DropBalloon> earlier;
  if (!m_drops.empty() && passNumber != m_pass) earlier = take();
  if (m_drops.empty()) m_pass = passNumber;
  m_drops.push_back(std::move(drop));
  return earlier;
}

DropBalloon DropAlertBatch::take() {
  DropBalloon balloon = dropBalloon(m_drops);
  m_drops.clear();
  m_walkEndedSeen.reset();
  return balloon;
}

std::optional<DropBalloon> DropAlertBatch::takeDue(const PassProgress& progress) {
  if (m_drops.empty()) return std::nullopt;
  bool due = progress.passNumber != m_pass;
  if (!due && !progress.walking) {
    if (!m_walkEndedSeen) m_walkEndedSeen = progress.now;
    due = !progress.checksInFlight || progress.now - *m_walkEndedSeen >= kLateCheckGraceMs;
  }
  if (!due) return std::nullopt;
  return take();
}

}  // namespace quorvane
