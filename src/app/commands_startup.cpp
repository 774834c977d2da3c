#include "app/app_main.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/window_services.h"

namespace quorvane {

void bindStartupCommands(LayoutWindow& window) {
  window.bind(Ctl::时钟_网站配置, Event::Tick, [] {
    // Fires once: the first tick stops the timer.
    services().setTimerPeriod(Ctl::时钟_网站配置, 0);
  });
}

}  // namespace quorvane
