#include "cli/terminal_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/local_time.h"

namespace quorvane {

std::string oneLine(std::string_view text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    line += text[i] == '\n' ? ' ' : text[i];
  }
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : line.substr(first);
}

std::string logTime() { return formatLocalTime(clockNow(), "yyyy-MM-dd HH:mm:ss"); }

void TerminalOutput::endStatusLine() {
  if (!m_statusShown) return;
  std::fputs("\n", stdout);
  m_statusShown = false;
}

void TerminalOutput::say(const std::string& line) {
  std::lock_guard lock(m_mutex);
  endStatusLine();
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void TerminalOutput::status(std::string_view text) {
  const std::string line = oneLine(text);
  std::lock_guard lock(m_mutex);
  if (line.empty() || line == m_lastStatus) return;
  m_lastStatus = line;
  switch (m_style) {
    case OutputStyle::Terminal:
      // Rewritten in place: back to the start of the line, the old text cleared.
      std::fputs(("\r\033[K" + line).c_str(), stdout);
      m_statusShown = true;
      break;
    case OutputStyle::Lines:
      std::fputs((logTime() + " " + line + "\n").c_str(), stdout);
      break;
    case OutputStyle::Json:
      std::fputs((nlohmann::json{{"time", logTime()}, {"status", line}}.dump() + "\n").c_str(), stdout);
      break;
  }
  std::fflush(stdout);
}

void TerminalOutput::messageBox(std::string_view text, int flags, std::string_view title) {
  std::lock_guard lock(m_mutex);
  endStatusLine();
  if ((flags & kProblemWarns) == kProblemWarns) m_warned = true;
  std::fputs((std::string(title) + "：" + oneLine(text) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool TerminalOutput::warned() const {
  std::lock_guard lock(m_mutex);
  return m_warned;
}

void TerminalNotifier::notify(const Event& event) {
  if (m_out.style() == OutputStyle::Json) {
    nlohmann::json items = nlohmann::json::array();
    for (const EventItem& i : event.items) {
      nlohmann::json item{{"title", i.title}, {"state", i.state}, {"count", i.count}};
      if (i.timeToIndexMs) item["time_to_index_ms"] = *i.timeToIndexMs;
      items.push_back(std::move(item));
    }
    nlohmann::json line{{"time", logTime()}, {"event", eventKindName(event.kind)}, {"pass", event.pass}};
    if (!event.items.empty()) line["items"] = std::move(items);
    if (!event.text.empty()) line["text"] = event.text;
    m_out.say(line.dump());
    return;
  }
  if (event.kind == EventKind::Warning) {
    m_out.say(logTime() + " " + eventKindWord(event.kind) + "：" + event.text);
    return;
  }
  const std::string what = eventKindWord(event.kind);
  std::string line = logTime() + " " + what + " " + std::to_string(event.items.size()) + " 个宝贝：";
  for (std::size_t i = 0; i < event.items.size(); ++i) line += (i ? "、" : "") + event.items[i].title;
  m_out.say(line);
}

}  // namespace quorvane
