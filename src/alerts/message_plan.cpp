#include "alerts/message_plan.h"

#include <algorithm>

#include "alerts/alert_message.h"
#include "query/text.h"

namespace quorvane {
namespace {

std::string mergedHeading(std::size_t count) {
  return std::string(kMessageStart) + " 提醒（" + std::to_string(count) + " 条，稍后合并送出）";
}

std::string startOf(const std::string& heading, bool continued) {
  return std::string(kMessageStart) + " " + heading + (continued ? "（续）" : "");
}

// The start of a line that fits in `room` bytes, never less than one character.
std::string_view pieceOf(std::string_view line, std::size_t room) {
  std::string_view piece = cutUtf8(line, room);
  if (piece.empty()) piece = cutUtf8(line, 4);
  if (piece.empty()) piece = line.substr(0, 1);
  return piece;
}

// The event alone as one message or, when that passes the limit, as parts.
std::vector<std::string> partsOf(const Event& event, std::size_t limit) {
  const MessageSection section = messageSection(event);
  std::string whole = std::string(kMessageStart) + " " + section.text();
  if (whole.size() <= limit) return {std::move(whole)};

  std::vector<std::string> parts;
  const std::size_t freshRoom =
      limit > startOf(section.heading, true).size() + 1 ? limit - startOf(section.heading, true).size() - 1 : 0;
  std::string part = startOf(section.heading, false);
  bool holdsLines = false;
  const auto next = [&] {
    parts.push_back(std::move(part));
    part = startOf(section.heading, true);
    holdsLines = false;
  };
  for (std::string_view rest : section.lines) {
    while (!rest.empty()) {
      const std::size_t room = limit > part.size() + 1 ? limit - part.size() - 1 : 0;
      if (rest.size() <= room) {
        part += "\n";
        part += rest;
        holdsLines = true;
        break;
      }
      // A line that a fresh part holds whole starts one; a longer one fills this part and goes on in the next.
      if (holdsLines && (rest.size() <= freshRoom || room < 4)) {
        next();
        continue;
      }
      const std::string_view piece = pieceOf(rest, room);
      part += "\n";
      part += piece;
      rest.remove_prefix(piece.size());
      next();
    }
  }
  if (holdsLines) parts.push_back(std::move(part));
  return parts;
}

// The size of a merged message of sections that come to `bytes` in all.
std::size_t mergedSize(std::size_t count, std::size_t bytes) {
  if (count == 1) return kMessageStart.size() + 1 + bytes;
  return mergedHeading(count).size() + 2 * count + bytes;
}

std::string mergedText(const std::vector<std::string>& sections) {
  if (sections.size() == 1) return std::string(kMessageStart) + " " + sections.front();
  std::string out = mergedHeading(sections.size());
  for (const std::string& s : sections) out += "\n\n" + s;
  return out;
}

}  // namespace

std::vector<PlannedMessage> planMessages(const std::vector<Event>& events, std::size_t limit,
                                         const std::vector<int>& partsSent) {
  std::vector<PlannedMessage> plan;
  std::vector<std::string> sections;  // of the message being filled
  std::size_t bytes = 0;
  std::vector<std::size_t> carried;
  const auto flush = [&] {
    if (sections.empty()) return;
    plan.push_back({mergedText(sections), carried, std::nullopt});
    sections.clear();
    bytes = 0;
    carried.clear();
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::vector<std::string> parts = partsOf(events[i], limit);
    if (parts.size() == 1) {
      std::string section = messageSection(events[i]).text();
      if (!sections.empty() && mergedSize(sections.size() + 1, bytes + section.size()) > limit) flush();
      bytes += section.size();
      sections.push_back(std::move(section));
      carried.push_back(i);
      continue;
    }
    flush();
    const std::size_t sent = i < partsSent.size() ? static_cast<std::size_t>(std::max(partsSent[i], 0)) : 0;
    for (std::size_t p = std::min(sent, parts.size() - 1); p < parts.size(); ++p) {
      const bool last = p + 1 == parts.size();
      plan.push_back({std::move(parts[p]), last ? std::vector<std::size_t>{i} : std::vector<std::size_t>{},
                      last ? std::nullopt : std::optional<std::size_t>(i)});
    }
  }
  flush();
  return plan;
}

}  // namespace quorvane
