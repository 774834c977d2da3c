#include "app/shared_state.h"

#include <functional>
#include <vector>

namespace quorvane {

AppTexts& appTexts() {
  static AppTexts texts;
  return texts;
}

void App_CreateSharedState() { appTexts() = AppTexts{}; }

void App_FreeSharedState() { appTexts() = AppTexts{}; }

}  // namespace quorvane
