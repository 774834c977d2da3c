#pragma once

#include <optional>

namespace quorvane {

// How this build is kept up to date: by its own updater (the portable build,
// QUORVANE_SELF_UPDATE on), or by the system's package manager (the .deb,
// off), which then installs the newer version the parameters announce.
enum class UpdateChannel { SelfUpdate, SystemPackage };
UpdateChannel updateChannel();

// Test seam: the other channel (nullopt: the built one again).
void setUpdateChannelForTesting(std::optional<UpdateChannel> channel);

}  // namespace quorvane
