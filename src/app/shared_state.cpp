#include "app/shared_state.h"

#include "core/shutdown.h"
#include "monitor/item_list.h"
#include "monitor/list_rows.h"
#include "update/startup_parameters.h"

namespace quorvane {

AppTexts& appTexts() {
  static AppTexts texts;
  return texts;
}

namespace {
void resetAll() {
  appTexts() = AppTexts{};
  listRows().clear();
  MenuTitle().clear();
  resetStartupReading();
}
}  // namespace

void App_CreateSharedState() {
  clearShutdown();
  resetAll();
}

void App_FreeSharedState() { resetAll(); }

}  // namespace quorvane
