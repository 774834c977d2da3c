#pragma once

namespace quorvane {

// The maker's details that complete the caption, the tray tip and the suspension message.
inline constexpr const char* kMakerWebAddress = "www.tarnwick.com";
inline constexpr const char* kContactNumbers = "80012001 或 80012002";
inline constexpr const char* kReleaseDate = "2013.11.9";

}  // namespace quorvane
