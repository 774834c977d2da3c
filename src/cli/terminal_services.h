#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/headless_services.h"
#include "core/notifier.h"

namespace quorvane {

// How the command line writes what it has to say.
enum class OutputStyle {
  Terminal,  // a person at a terminal: the status line rewritten in place
  Lines,     // a log (the journal, a file): one plain line per change
  Json,      // one JSON object per line
};

// The window services of the command line: the status bar becomes a status
// line on stdout, message boxes become lines on stderr (a question is answered
// no), and the end of the program is asked for instead of taken.
class TerminalServices : public HeadlessServices {
 public:
  explicit TerminalServices(OutputStyle style) : m_style(style) {}

  void setPaneText(int pane, std::string_view text) override;
  int messageBox(std::string_view text, int flags, std::string_view title) override;
  void exitProcess(int code) override;
  void setTimerPeriod(Ctl c, int milliseconds, Win w) override;
  // Tests: timer periods run this many times shorter.
  void setTimeDivisor(int divisor) { m_divisor = divisor; }

  OutputStyle style() const { return m_style; }
  // A line of its own (ends the status line first on a terminal).
  void say(const std::string& line);
  // A warning or error message box was shown.
  bool warned() const { return m_warned; }
  std::optional<int> exitCode() const { return m_exitCode; }

 private:
  void endStatusLine();

  OutputStyle m_style;
  bool m_statusShown = false;  // a status line stands unfinished on the terminal
  std::string m_lastStatus;
  bool m_warned = false;
  std::optional<int> m_exitCode;
  int m_divisor = 1;
};

// The monitor's events as lines (or JSON lines) on stdout.
class TerminalNotifier : public Notifier {
 public:
  explicit TerminalNotifier(TerminalServices& out) : m_out(out) {}
  void notify(const Event& event) override;

 private:
  TerminalServices& m_out;
};

// Text of a message box as one line: CR LF become spaces.
std::string oneLine(std::string_view text);
// The local time as the log writes it.
std::string logTime();

}  // namespace quorvane
