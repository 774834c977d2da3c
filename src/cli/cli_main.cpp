// quorvane-cli: the checks, the monitoring, the list and its history without a
// window, on the libraries the window program stands on.
#include "cli/cli_app.h"

int main(int argc, char** argv) { return quorvane::runCli(argc, argv); }
