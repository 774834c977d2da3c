#include "update/update_channel.h"

#include <atomic>

namespace quorvane {
namespace {
// -1: as built.
std::atomic<int> g_channelForTesting{-1};
}  // namespace

UpdateChannel updateChannel() {
  const int forTesting = g_channelForTesting.load();
  if (forTesting >= 0) return static_cast<UpdateChannel>(forTesting);
  return QUORVANE_SELF_UPDATE ? UpdateChannel::SelfUpdate : UpdateChannel::SystemPackage;
}

void setUpdateChannelForTesting(std::optional<UpdateChannel> channel) {
  g_channelForTesting = channel ? static_cast<int>(*channel) : -1;
}

}  // namespace quorvane
