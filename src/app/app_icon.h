#pragma once

#include <QIcon>

namespace quorvane {

// The program's icon (window and tray): a magnifier on a blue tile, drawn at
// 16, 22 and 32 pixels.
QIcon appIcon();

}  // namespace quorvane
