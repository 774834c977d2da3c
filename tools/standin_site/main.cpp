// The stand-in site as a program: standin_site --port N --scenario NAME
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/standin_site/standin_site.h"

namespace {

void usage() {
  std::printf("standin_site --port N --scenario NAME\n\nScenarios (parameter pages):\n");
  for (const auto& s : quorvane::standin::scenarios()) std::printf("  %-14s %s\n", s.name, s.description);
  std::printf("\nThe goods search answers by the title's words:\n");
  for (const auto& r : quorvane::standin::searchRules()) std::printf("  %s  %s\n", r.word, r.description);
  std::printf("  (other titles are found with the count 36)\n");
}

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
  int port = 18080;
  std::string scenario = "ready";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc) {
      scenario = argv[++i];
    } else {
      usage();
      return std::strcmp(argv[i], "--help") ? 2 : 0;
    }
  }
  if (!quorvane::standin::findScenario(scenario)) {
    std::fprintf(stderr, "unknown scenario: %s\n\n", scenario.c_str());
    usage();
    return 2;
  }
  quorvane::standin::StandinSite site(scenario);
  if (site.start(port) < 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("stand-in site on %s, scenario %s\n", site.baseUrl().c_str(), scenario.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  while (!g_stop) pause();
  site.stop();
  return 0;
}
