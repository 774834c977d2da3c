#include "app/shared_state.h"

#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"

namespace quorvane {

AppTexts& appTexts() {
  static AppTexts texts;
  return texts;
}

namespace {
void resetAll() {
  appTexts() = AppTexts{};
  titleList().clear();
  cellColourTable().clear();
  MenuTitle().clear();
  resetMonitorFigures();
}
}  // namespace

void App_CreateSharedState() { resetAll(); }

void App_FreeSharedState() { resetAll(); }

}  // namespace quorvane
