#pragma once

#include <QtGlobal>

#ifndef Q_MOC_RUN
#include "core/controls.h"
#endif

class QLabel;
class QWidget;

namespace quorvane {

class LayoutWindow;

// The updater window, owned by the main window, not shown yet.
LayoutWindow* createUpdaterWindow(QWidget* owner);
// Runs the updater window's creation event and shows it as a modal dialog;
// returns when it has been closed (or was ended before it showed).
void runUpdaterWindow(LayoutWindow* window);

// Shows one of the carried pictures in a picture box (the download animation, the completion icon).
void showUpdaterPicture(QLabel* box, Picture p);

}  // namespace quorvane
