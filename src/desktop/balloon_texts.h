#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/notifier.h"

namespace quorvane {

struct BalloonText {
  std::string title;
  std::string text;
};

inline constexpr std::string_view kDropBalloonTitle = "掉收录提醒";
inline constexpr std::string_view kWarningBalloonTitle = "Quorvane 提醒";

// The tray balloon that tells of an event; nothing for an event the tray does
// not show. A pass's drops: one item is named, several are counted with the
// first titles; a click leads back to the first. A warning: its own words.
std::optional<BalloonText> balloonFor(const Event& event);

}  // namespace quorvane
