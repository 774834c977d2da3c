#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

// What a finished command printed (standard output and error together) and its
// exit code (128 + the signal when a signal ended it; 127 when it could not start).
struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs a program found on PATH with the arguments given, no shell between.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace quorvane::testing
