#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dialog_seams.h"
#include "core/headless_services.h"
#include "core/shutdown.h"
#include "core/workers.h"

namespace quorvane::testing {

// Window services for the logic tests, with no window and no Qt: the test's
// thread stands for the window thread. Message boxes, the file dialogs, the
// browser and program starts are answered by the fixture and recorded, and so
// is every text the message pane showed. Installed while it lives.
class RecordingServices : public HeadlessServices {
 public:
  RecordingServices() {
    clearShutdown();
    dialogSeams().messageBox = [this](const MessageBoxCall& c) {
      messages.push_back(c);
      return c.flags & kMbYesNo ? yesNoAnswer : kIdOk;
    };
    dialogSeams().chooseFile = [this] { return nextFile; };
    dialogSeams().chooseSaveFile = [this](const std::string& suggested) {
      suggestedNames.push_back(suggested);
      return nextSaveFile;
    };
    dialogSeams().openUrl = [this](const std::string& url) { openedUrls.push_back(url); };
    dialogSeams().startProgram = [this](const std::string& p) {
      startedPrograms.push_back(p);
      return true;
    };
    dialogSeams().exitProcess = [this](int code) { exitCodes.push_back(code); };
    installServices(this);
  }
  ~RecordingServices() override {
    pumpUntil([] { return runningWorkers() == 0; }, 20000);
    close();
    installServices(nullptr);
    dialogSeams() = DialogSeams{};
  }

  void setPaneText(int pane, std::string_view text) override {
    invoke([&] {
      if (pane == kMessagePane) paneTexts.emplace_back(text);
      HeadlessServices::setPaneText(pane, text);
    });
  }

  // Handles what workers posted until the condition holds or the time is up.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      waitPumping(2'000);
    }
    return true;
  }

  std::vector<MessageBoxCall> messages;
  int yesNoAnswer = kIdNo;  // how a question is answered
  std::optional<std::string> nextFile;
  std::optional<std::string> nextSaveFile;
  std::vector<std::string> suggestedNames;
  std::vector<std::string> openedUrls;
  std::vector<std::string> startedPrograms;
  std::vector<int> exitCodes;
  std::vector<std::string> paneTexts;
};

}  // namespace quorvane::testing
