#include "app/commands.h"
#include "app/main_window.h"

namespace quorvane {

void bindQueryCommands(LayoutWindow& window) {}

}  // namespace quorvane
