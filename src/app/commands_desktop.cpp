#include "app/commands.h"
#include "app/main_window.h"

namespace quorvane {

void bindDesktopCommands(LayoutWindow& window) {}

}  // namespace quorvane
