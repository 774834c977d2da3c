#pragma once

#include <string>

namespace quorvane {

// Texts shared by start-up, the caption and the tray balloon. Written on the
// window thread only.
struct AppTexts {
  std::string VersionText;
  std::string TrayTitleText;
  std::string TrayInfoText;
};

AppTexts& appTexts();

// Creates and frees the process-wide state; App_FreeSharedState runs on every way of ending.
void App_CreateSharedState();
void App_FreeSharedState();

}  // namespace quorvane
