#include "desktop/balloon_texts.h"

#include "core/outside_text.h"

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

BalloonText dropBalloon(const Event& event) {
  BalloonText b{std::string(kDropBalloonTitle), {}};
  const auto& drops = event.items;
  if (drops.size() == 1) {
    b.text = "宝贝“" + isolated(shortTitle(drops.front().title, kSingleTitleChars)) +
             "”掉出了收录：上次查询已收录，这次未收录。\r\n点击查看。";
    return b;
  }
  b.text = std::to_string(drops.size()) + " 个宝贝掉出了收录：";
  for (std::size_t i = 0; i < drops.size() && i < kGroupTitlesShown; ++i) {
    b.text += "\r\n" + isolated(shortTitle(drops[i].title, kGroupTitleChars));
  }
  b.text += drops.size() > kGroupTitlesShown ? "\r\n等。点击查看。" : "\r\n点击查看。";
  return b;
}

}  // namespace

std::optional<BalloonText> balloonFor(const Event& event) {
  if (event.kind == EventKind::Warning && !event.text.empty()) {
    return BalloonText{std::string(kWarningBalloonTitle), event.text};
  }
  if (event.kind != EventKind::Drop || event.items.empty()) return std::nullopt;
  return dropBalloon(event);
}

}  // namespace quorvane
