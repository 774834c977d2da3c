#pragma once

#include <QtGlobal>

class QWidget;

namespace quorvane {

// The first visible top-level window of the given process, or nullptr when
// that process is not this one or shows no window. Message boxes without a
// window of their own are owned by it.
QWidget* Window_FindOwnVisible(qint64 processId);

}  // namespace quorvane
