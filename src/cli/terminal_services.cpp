#include "cli/terminal_services.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "core/shutdown.h"
#include "core/window_services.h"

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

void TerminalServices::endStatusLine() {
  if (!m_statusShown) return;
  writeOut(stdout, "\n", "", "");
  m_statusShown = false;
}

void TerminalServices::say(const std::string& line) {
  invoke([&] {
    endStatusLine();
    writeOut(stdout, "", line);
  });
}

void TerminalServices::setPaneText(int pane, std::string_view text) {
  HeadlessServices::setPaneText(pane, text);
  if (pane != kMessagePane) return;
  invoke([&] {
    const std::string line = oneLine(text);
    if (line.empty() || line == m_lastStatus) return;
    m_lastStatus = line;
    switch (m_style) {
      case OutputStyle::Terminal:
        // Rewritten in place: back to the start of the line, the old text cleared.
        writeOut(stdout, "\r\033[K", line, "");
        m_statusShown = true;
        break;
      case OutputStyle::Lines:
        writeOut(stdout, "", logTime() + " " + line);
        break;
      case OutputStyle::Json:
        writeOut(stdout, "", jsonLine({{"time", logTime()}, {"status", line}}));
        break;
    }
  });
}

int TerminalServices::messageBox(std::string_view text, int flags, std::string_view title) {
  invoke([&] {
    endStatusLine();
    if ((flags & kMbExclamation) == kMbExclamation) m_warned = true;
    writeOut(stderr, "", std::string(title) + "：" + oneLine(text));
  });
  return (flags & kMbYesNo) == kMbYesNo ? kIdNo : kIdOk;
}

void TerminalServices::setTimerPeriod(Ctl c, int milliseconds, Win w) {
  HeadlessServices::setTimerPeriod(c, milliseconds > 0 ? std::max(1, milliseconds / m_divisor) : milliseconds, w);
}

void TerminalServices::exitProcess(int code) {
  invoke([&] {
    if (!m_exitCode) m_exitCode = code;
  });
  requestShutdown();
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
    m_out.say(jsonLine(line));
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
