#include "core/headless_services.h"

#include <algorithm>

#include "core/addresses.h"
#include "core/dialog_seams.h"
#include "core/shutdown.h"

namespace quorvane {

struct HeadlessServices::Posted {
  std::function<void()> run;
  bool done = false;
};

namespace {

// Runs f on the owner's thread and waits for its result; a default result once closed.
template <class F>
auto onOwner(HeadlessServices& s, F&& f) -> decltype(f()) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    s.invoke([&] { f(); });
  } else {
    R result{};
    s.invoke([&] { result = f(); });
    return result;
  }
}

}  // namespace

HeadlessServices::HeadlessServices() : m_owner(std::this_thread::get_id()) {}

HeadlessServices::~HeadlessServices() { close(); }

void HeadlessServices::close() {
  std::deque<std::shared_ptr<Posted>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
    for (auto& p : dropped) p->done = true;
  }
  m_posted.notify_all();
}

void HeadlessServices::bindTimer(Ctl timer, std::function<void()> tick) {
  onOwner(*this, [&] { m_timers[timer].tick = std::move(tick); });
}

void HeadlessServices::post(std::function<void()> routine) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_queue.push_back(std::make_shared<Posted>(Posted{std::move(routine), false}));
  m_posted.notify_all();
}

void HeadlessServices::runLater(std::chrono::milliseconds delay, std::function<void()> routine) {
  onOwner(*this, [&] { m_later.emplace_back(std::chrono::steady_clock::now() + delay, std::move(routine)); });
}

std::string HeadlessServices::text(Ctl c, Win w) {
  return onOwner(*this, [&] {
    const auto found = m_texts.find(key(c, w));
    return found == m_texts.end() ? std::string() : found->second;
  });
}

void HeadlessServices::setText(Ctl c, std::string_view text, Win w) {
  onOwner(*this, [&] { m_texts[key(c, w)] = std::string(text); });
}

void HeadlessServices::appendText(Ctl c, std::string_view text, Win w) {
  onOwner(*this, [&] { m_texts[key(c, w)] += text; });
}

bool HeadlessServices::isVisible(Ctl c, Win w) {
  return onOwner(*this, [&] {
    const auto found = m_visible.find(key(c, w));
    return found == m_visible.end() || found->second;
  });
}

void HeadlessServices::setVisible(Ctl c, bool visible, Win w) {
  onOwner(*this, [&] { m_visible[key(c, w)] = visible; });
}

bool HeadlessServices::isEnabled(Ctl c, Win w) {
  return onOwner(*this, [&] {
    const auto found = m_enabled.find(key(c, w));
    return found == m_enabled.end() || found->second;
  });
}

void HeadlessServices::setEnabled(Ctl c, bool enabled, Win w) {
  onOwner(*this, [&] { m_enabled[key(c, w)] = enabled; });
}

bool HeadlessServices::isChecked(Ctl c, Win w) {
  return onOwner(*this, [&] {
    const auto found = m_checked.find(key(c, w));
    return found != m_checked.end() && found->second;
  });
}

void HeadlessServices::setChecked(Ctl c, bool checked, Win w) {
  onOwner(*this, [&] { m_checked[key(c, w)] = checked; });
}

void HeadlessServices::setProgress(Ctl c, int position, Win w) {
  onOwner(*this, [&] { m_texts[key(c, w)] = std::to_string(std::clamp(position, 0, 100)); });
}

int HeadlessServices::currentTab(Ctl c) {
  return onOwner(*this, [&] {
    const auto found = m_tabs.find(c);
    return found == m_tabs.end() ? 0 : found->second;
  });
}

void HeadlessServices::setCurrentTab(Ctl c, int index) {
  onOwner(*this, [&] { m_tabs[c] = index; });
}

int HeadlessServices::timerPeriod(Ctl c, Win) {
  return onOwner(*this, [&] {
    const auto found = m_timers.find(c);
    return found == m_timers.end() ? 0 : found->second.period;
  });
}

void HeadlessServices::setTimerPeriod(Ctl c, int milliseconds, Win) {
  onOwner(*this, [&] {
    Timer& t = m_timers[c];
    t.period = std::max(milliseconds, 0);
    t.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.period);
  });
}

void HeadlessServices::setHtml(Ctl c, std::string_view html, Win w) {
  onOwner(*this, [&] { m_texts[key(c, w)] = std::string(html); });
}

int HeadlessServices::listSelectedRow() {
  return onOwner(*this, [&] { return m_selectedRow; });
}

std::vector<int> HeadlessServices::listSelectedRows() {
  return onOwner(*this, [&] { return m_selectedRow < 0 ? std::vector<int>{} : std::vector<int>{m_selectedRow}; });
}

void HeadlessServices::listSelectRow(int row) {
  onOwner(*this, [&] { m_selectedRow = row; });
}

void HeadlessServices::setPaneText(int pane, std::string_view text) {
  onOwner(*this, [&] {
    if (pane == kStatePane || pane == kMessagePane) m_panes[pane] = std::string(text);
  });
}

std::string HeadlessServices::paneText(int pane) {
  return onOwner(*this, [&] { return pane == kStatePane || pane == kMessagePane ? m_panes[pane] : std::string(); });
}

int HeadlessServices::messageBox(std::string_view text, int flags, std::string_view title) {
  if (!dialogSeams().messageBox) return flags & kMbYesNo ? kIdNo : kIdOk;
  const MessageBoxCall call{std::string(text), flags, std::string(title)};
  return onOwner(*this, [&] { return dialogSeams().messageBox(call); });
}

std::optional<std::string> HeadlessServices::chooseFile() {
  return onOwner(*this, [&]() -> std::optional<std::string> {
    return dialogSeams().chooseFile ? dialogSeams().chooseFile() : std::nullopt;
  });
}

std::optional<std::string> HeadlessServices::chooseSaveFile(std::string_view suggested) {
  const std::string name(suggested);
  return onOwner(*this, [&]() -> std::optional<std::string> {
    return dialogSeams().chooseSaveFile ? dialogSeams().chooseSaveFile(name) : std::nullopt;
  });
}

std::optional<std::string> HeadlessServices::chooseBackupFile(std::string_view suggested, bool save) {
  const std::string name(suggested);
  return onOwner(*this, [&]() -> std::optional<std::string> {
    return dialogSeams().chooseBackupFile ? dialogSeams().chooseBackupFile(name, save) : std::nullopt;
  });
}

void HeadlessServices::openUrl(std::string_view url) {
  const std::string address(url);
  if (!isBrowserAddress(address)) return;
  onOwner(*this, [&] {
    if (dialogSeams().openUrl) dialogSeams().openUrl(address);
  });
}

bool HeadlessServices::startProgram(std::string_view path) {
  const std::string program(path);
  return onOwner(*this, [&] { return dialogSeams().startProgram && dialogSeams().startProgram(program); });
}

void HeadlessServices::loadUpdaterWindowModal() {
  onOwner(*this, [&] {
    if (dialogSeams().loadUpdaterWindow) dialogSeams().loadUpdaterWindow();
  });
}

void HeadlessServices::destroyWindow(Win w) {
  if (w == Win::主窗口) {
    requestShutdown();
    close();
  }
}

void HeadlessServices::exitProcess(int code) {
  if (dialogSeams().exitProcess) {
    dialogSeams().exitProcess(code);
    return;
  }
  requestShutdown();
  close();
}

void HeadlessServices::invoke(const std::function<void()>& routine) {
  if (onOwnThread()) {
    routine();
    return;
  }
  auto posted = std::make_shared<Posted>();
  posted->run = routine;
  std::unique_lock lock(m_mutex);
  if (m_closed) return;
  m_queue.push_back(posted);
  m_posted.notify_all();
  m_posted.wait(lock, [&] { return posted->done; });
}

bool HeadlessServices::runDue() {
  bool ran = false;
  for (;;) {
    std::shared_ptr<Posted> next;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) break;
      next = std::move(m_queue.front());
      m_queue.pop_front();
    }
    next->run();
    {
      std::lock_guard lock(m_mutex);
      next->done = true;
    }
    m_posted.notify_all();
    ran = true;
  }
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < m_later.size(); ++i) {
    if (m_later[i].first > now) continue;
    auto routine = std::move(m_later[i].second);
    m_later.erase(m_later.begin() + static_cast<std::ptrdiff_t>(i));
    routine();
    return true;
  }
  for (auto& [ctl, timer] : m_timers) {
    if (timer.period <= 0 || !timer.tick || now < timer.next) continue;
    timer.next = now + std::chrono::milliseconds(timer.period);
    auto tick = timer.tick;  // the tick may change the timers
    tick();
    ran = true;
    break;
  }
  return ran;
}

std::chrono::steady_clock::time_point HeadlessServices::nextTimer() const {
  auto next = std::chrono::steady_clock::time_point::max();
  for (const auto& [when, routine] : m_later) next = std::min(next, when);
  for (const auto& [ctl, timer] : m_timers) {
    if (timer.period > 0 && timer.tick) next = std::min(next, timer.next);
  }
  return next;
}

void HeadlessServices::pump() {
  if (onOwnThread()) runDue();
}

void HeadlessServices::waitPumping(std::int64_t microseconds) {
  if (!onOwnThread()) {
    sleepUnlessShutdown(std::chrono::microseconds(microseconds));
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (!shutdownRequested()) {
    while (runDue()) {
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // Short steps, so a shutdown asked for meanwhile is seen within a moment.
    const auto wake = std::min({until, nextTimer(), now + std::chrono::milliseconds(50)});
    std::unique_lock lock(m_mutex);
    m_posted.wait_until(lock, wake, [&] { return !m_queue.empty(); });
  }
}

}  // namespace quorvane
