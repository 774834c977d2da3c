#pragma once

#include <QIcon>
#include <QImage>

namespace quorvane {

// The program's icon (window and tray): a magnifier on a blue tile, drawn at
// 16, 22 and 32 pixels.
QIcon appIcon();

// The same drawing at any size; the installed icon theme's pictures are made from it.
QImage appIconImage(int size);

}  // namespace quorvane
