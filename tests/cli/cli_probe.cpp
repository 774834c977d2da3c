// quorvane-cli as the tests run it: the outside addresses point at the
// stand-in site named by QUORVANE_TEST_SITE (the real program has them built in).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/cli_app.h"
#include "core/addresses.h"
#include "support/site_support.h"

int main(int argc, char** argv) {
  if (const char* site = std::getenv("QUORVANE_TEST_SITE")) {
    quorvane::setAddressesForTesting(quorvane::testing::addressesOn(site));
  }
  if (const char* divisor = std::getenv("QUORVANE_TEST_TIME_DIVISOR")) {
    quorvane::setCliTimeScaleForTesting(std::atoi(divisor));
  }
  if (std::getenv("QUORVANE_TEST_SIGTERM_AT_START")) {
    // The earliest a signal can come once the program runs: to the process, as a service manager sends it.
    quorvane::setCliStartedHookForTesting([] { ::kill(::getpid(), SIGTERM); });
  }
  return quorvane::runCli(argc, argv);
}
