#include "app/shared_state.h"

#include "core/shutdown.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"
#include "monitor/row_states.h"
#include "update/startup_parameters.h"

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
  rowStates().reset(0);
  resetMonitorFigures();
  resetStartupReading();
}
}  // namespace

void App_CreateSharedState() {
  clearShutdown();
  resetAll();
}

void App_FreeSharedState() { resetAll(); }

}  // namespace quorvane
