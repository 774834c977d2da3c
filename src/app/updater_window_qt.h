#pragma once

#include <QtGlobal>

#ifndef Q_MOC_RUN
#include "core/controls.h"
#endif

class QLabel;

namespace quorvane {

class QtWindowServices;

// Loads the updater window as a modal dialog owned by the main window and
// returns when it has been closed.
void loadUpdaterWindow(QtWindowServices& services);

// Shows one of the carried pictures in a picture box (the download animation, the completion icon).
void showUpdaterPicture(QLabel* box, Picture p);

}  // namespace quorvane
