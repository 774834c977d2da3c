#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QThread>
#include <functional>

#include "app/app_main.h"
#include "app/layout_window.h"
#include "app/qt_window_services.h"
#include "app/shared_state.h"
#include "core/dialog_seams.h"
#include "core/workers.h"

namespace quorvane::testing {

// Handles window events until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A cell of the item list as the real list view shows it.
inline std::string shownCell(LayoutWindow& window, int row, int column) {
  const auto* model = window.listView()->model();
  return model->data(model->index(row, column), Qt::DisplayRole).toString().toStdString();
}

inline void pumpFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A real main window on real window services; message boxes, the file dialog,
// the browser and process starts are answered by the fixture and recorded.
class MainWindowFixture {
 public:
  MainWindowFixture() {
    App_CreateSharedState();
    dialogSeams().messageBox = [this](const MessageBoxCall& c) {
      messages.push_back(c);
      return c.flags & kMbYesNo ? yesNoAnswer : kIdOk;
    };
    dialogSeams().openUrl = [this](const std::string& url) { openedUrls.push_back(url); };
    dialogSeams().chooseFile = [this]() { return nextFile; };
    dialogSeams().startProgram = [this](const std::string& p) {
      startedPrograms.push_back(p);
      return true;
    };
    dialogSeams().exitProcess = [this](int code) { exitCodes.push_back(code); };
    installServices(&services);
    window = loadMainWindow(services);
    window->show();
  }
  ~MainWindowFixture() {
    pumpUntil([] { return runningWorkers() == 0; }, 20000);
    delete window.data();
    installServices(nullptr);
    dialogSeams() = DialogSeams{};
    App_FreeSharedState();
  }

  QtWindowServices services;
  QPointer<LayoutWindow> window;
  std::vector<MessageBoxCall> messages;
  std::vector<std::string> openedUrls;
  std::vector<std::string> startedPrograms;
  std::vector<int> exitCodes;
  std::optional<std::string> nextFile;
  int yesNoAnswer = kIdNo;  // how a question is answered
};

}  // namespace quorvane::testing
