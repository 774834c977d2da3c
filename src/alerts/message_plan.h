#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"

namespace quorvane {

// One message of a plan: its text, within the limit, and what of the events
// it carries.
struct PlannedMessage {
  std::string text;
  std::vector<std::size_t> finishes;  // events (by index) whose text is all sent once this is accepted
  std::optional<std::size_t> partOf;  // an event this carries a part of, not its last
};

// The chat messages for the events, each at most `limit` bytes and starting
// with "Quorvane", nothing cut: events that fit together share a message; an
// event too long for one goes alone in as many parts as it needs, each after
// its heading (a line too long for one part is split between characters).
// An event's parts depend on that event alone, so partsSent[i] parts of event
// i, accepted before, are left out (a backlog sent in part, then held back by
// the platform's rate, goes on where it stopped).
std::vector<PlannedMessage> planMessages(const std::vector<Event>& events, std::size_t limit,
                                         const std::vector<int>& partsSent = {});

}  // namespace quorvane
