#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/notifier.h"

namespace quorvane {

// How the command line writes what it has to say.
enum class OutputStyle {
  Terminal,  // a person at a terminal: the status line rewritten in place
  Lines,     // a log (the journal, a file): one plain line per change
  Json,      // one JSON object per line
};

// Flags of a problem told (the message boxes' own, so texts shared with the window read the same).
inline constexpr int kProblemWarns = 0x30;

// Where the command line speaks: lines and the status line on stdout, problems
// on stderr (as "title：text", one line). Any thread.
class TerminalOutput {
 public:
  explicit TerminalOutput(OutputStyle style) : m_style(style) {}

  OutputStyle style() const { return m_style; }
  // A line of its own (ends the status line first on a terminal).
  void say(const std::string& line);
  // The status line: rewritten in place on a terminal, a line when it changes otherwise.
  void status(std::string_view text);
  // A problem or a notice, on stderr; kProblemWarns in flags marks a warning.
  void messageBox(std::string_view text, int flags, std::string_view title);
  // A warning was told.
  bool warned() const;

 private:
  void endStatusLine();

  OutputStyle m_style;
  mutable std::mutex m_mutex;
  bool m_statusShown = false;  // a status line stands unfinished on the terminal
  std::string m_lastStatus;
  bool m_warned = false;
};

// The monitor's events as lines (or JSON lines) on stdout.
class TerminalNotifier : public Notifier {
 public:
  explicit TerminalNotifier(TerminalOutput& out) : m_out(out) {}
  void notify(const Event& event) override;

 private:
  TerminalOutput& m_out;
};

// Text of a message as one line: CR LF become spaces.
std::string oneLine(std::string_view text);
// The local time as the log writes it.
std::string logTime();

}  // namespace quorvane
