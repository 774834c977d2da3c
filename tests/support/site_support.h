#pragma once

#include <string>

#include "core/addresses.h"

namespace quorvane::testing {

// Every outside address on one loopback site, at the paths the stand-in site serves.
inline Addresses addressesOn(const std::string& base) {
  return {base,
          base + "/param/page1",
          base + "/param/page2",
          base + "/param/fallback",
          base + "/home",
          base + "/help",
          base + "/news",
          base + "/chat/1",
          base + "/chat/2",
          base + "/chat/3",
          base + "/product/1",
          base + "/product/2"};
}

// A loopback port where nothing listens: the default for every window test, so
// nothing ever leaves this machine.
inline Addresses closedAddresses() { return addressesOn("http://127.0.0.1:1"); }

}  // namespace quorvane::testing
