#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Starts a program that outlives this one: the browser opener asked for just
// before the program ends, the updater that replaces it. It runs in a session
// of its own (a hangup of this program's terminal does not reach it), with the
// default signal dispositions and no signal blocked, whatever this process
// ignores or blocks, and reads nothing from this program's input. A name with
// no "/" is looked up on PATH. The child's process id, or nothing when it could
// not be started (then errno says why).
std::optional<pid_t> startDetachedProcess(const std::string& program, const std::vector<std::string>& arguments);

// Whether a child started so has ended: nothing while it runs; its exit code,
// or 128 + the signal that ended it. Collects the child, so ask until it answers.
std::optional<int> detachedProcessEnded(pid_t pid);

}  // namespace quorvane
