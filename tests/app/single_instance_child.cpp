// A second program start as the single-instance test needs it: claims the
// data folder given and ends with the claim as its exit code, or with "hold"
// prints the claim and keeps the folder until it is killed.
#include <QCoreApplication>
#include <cstdio>

#include "app/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 100;
  quorvane::SingleInstance instance(argv[1]);
  const int claim = static_cast<int>(instance.claim());
  if (argc > 2 && std::string(argv[2]) == "hold") {
    std::printf("%d\n", claim);
    std::fflush(stdout);
    return app.exec();
  }
  return claim;
}
