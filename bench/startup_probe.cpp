// Starts the real main window (offscreen) and ends as soon as it is shown; with
// --baseline it starts an empty QApplication and a bare widget instead.
#include <QApplication>
#include <QWidget>
#include <cstring>

#include "app/app_main.h"
#include "app/layout_window.h"
#include "app/qt_window_services.h"
#include "app/shared_state.h"
#include "core/dialog_seams.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--baseline") == 0) {
    QWidget w;
    w.show();
    QCoreApplication::processEvents();
    return w.isVisible() ? 0 : 1;
  }
  quorvane::App_CreateSharedState();
  quorvane::QtWindowServices services;
  quorvane::installServices(&services);
  quorvane::LayoutWindow* window = quorvane::loadMainWindow(services);
  window->show();
  QCoreApplication::processEvents();
  const bool shown = window->isVisible();
  delete window;
  quorvane::installServices(nullptr);
  return shown ? 0 : 1;
}
