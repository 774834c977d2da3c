#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The outside addresses the program talks to. The values are compiled in
// (see cmake/addresses.cmake); tests point them at their own loopback servers.
struct Addresses {
  std::string site;
  std::string paramPage1;
  std::string paramPage2;
  std::string fallbackPage;
  std::string home;
  std::string help;
  std::string news;
  std::string chat1;
  std::string chat2;
  std::string chat3;
  std::string product1;
  std::string product2;
};

const Addresses& addresses();

// An address the browser may be handed: http or https, a server, and no blank
// or control character. Addresses that come from outside (the manual page of
// the parameter pages) must never open a local file or another program.
bool isBrowserAddress(std::string_view address);

// Test seam: replaces the compiled addresses for the rest of the process.
void setAddressesForTesting(const Addresses& replacement);

}  // namespace quorvane
