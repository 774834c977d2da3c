#include "app/commands.h"
#include "app/main_window.h"

namespace quorvane {

void bindMonitorCommands(LayoutWindow& window) {}

}  // namespace quorvane
