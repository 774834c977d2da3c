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

// The maker's details that complete the caption, the tip and the suspension message.
inline constexpr const char* kMakerWebAddress = "www.tarnwick.com";
inline constexpr const char* kContactNumbers = "80012001 或 80012002";
inline constexpr const char* kReleaseDate = "2013.11.9";

// Creates and frees the process-wide state; App_FreeSharedState runs on every way of ending.
void App_CreateSharedState();
void App_FreeSharedState();

}  // namespace quorvane
