#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// Seams for everything modal or outside the program. With no handler set the
// real dialog, browser or process start is used; tests answer or observe them.
struct MessageBoxCall {
  std::string text;
  int flags = 0;
  std::string title;
};

struct DialogSeams {
  std::function<int(const MessageBoxCall&)> messageBox;
  std::function<std::optional<std::string>()> chooseFile;
  // The save dialog, given the name it suggests.
  std::function<std::optional<std::string>(const std::string&)> chooseSaveFile;
  // The history backup's file dialog: to save (suggesting a name) or to open.
  std::function<std::optional<std::string>(const std::string&, bool save)> chooseBackupFile;
  std::function<void(const std::string&)> openUrl;
  std::function<bool(const std::string&)> startProgram;
  std::function<void(int)> exitProcess;
  // Runs instead of the updater window, as if it had been shown and closed.
  std::function<void()> loadUpdaterWindow;
  // Whether a tray host holds the tray icon, instead of asking the desktop.
  std::function<bool()> trayHost;
};

DialogSeams& dialogSeams();

}  // namespace quorvane
