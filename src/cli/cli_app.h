#pragma once

namespace quorvane {

// The command line program: its arguments parsed, the sub-command run; the exit code.
int runCli(int argc, char** argv);

// Tests: runs as soon as the program's signals are in place, before anything else.
void setCliStartedHookForTesting(void (*hook)());

// Tests run minutes as seconds: every wait and timer period is divided by this.
void setCliTimeScaleForTesting(int divisor);

}  // namespace quorvane
