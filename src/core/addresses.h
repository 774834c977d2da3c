#pragma once

#include <string>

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

// Test seam: replaces the compiled addresses for the rest of the process.
void setAddressesForTesting(const Addresses& replacement);

}  // namespace quorvane
