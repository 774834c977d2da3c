#pragma once

class QApplication;

namespace quorvane {

class LayoutWindow;
class QtWindowServices;

// How the main window first appears: on the screen, or hidden in the tray when
// the desktop session started the program.
enum class StartMode { Shown, HiddenInTray };

// The process entry: framework, shared state, main window, message loop. Returns the exit code.
int App_Main(int argc, char** argv);
// Everything after the framework's initialisation; returns when the process is to end.
int runApp(QApplication& app, StartMode mode = StartMode::Shown);
// What the process returns after runApp: a worker that outlived the window's
// grace ends the process here, before any library clean-up could run under it.
int endOfRun(int code);

// After the window is gone: waits up to graceMs for the workers to return,
// handling the calls they post meanwhile. False when some are still running.
bool waitForWorkers(int graceMs);
inline constexpr int kWorkerGraceMs = 2000;

// The framework's own texts (dialog buttons, the open-file dialog) in Chinese,
// as the shop owners' systems show them. False when the translation is not installed.
bool loadFrameworkTexts(QApplication& app);

// Builds the main window with its timers, menus and command map, attaches it to
// the services and runs its creation event. The window is not shown yet.
LayoutWindow* loadMainWindow(QtWindowServices& services);

}  // namespace quorvane
