#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <base/result.hpp>

namespace speech {

// Where a child's standard output and standard error go. Its standard input is always ours.
enum class ChildOutput { Inherit, Null };

// Starts the program argv[0], looked up on the search path, with the argument vector as given (no
// shell is involved). Gives the child's pid, or the text of the system error that stopped it.
base::Result<pid_t> start_child(const std::vector<std::string>& argv, ChildOutput output);

// Waits for the child to end and gives its wait status, or nothing when it cannot be waited for.
std::optional<int> wait_child(pid_t pid);

// Starts the program and waits for it. Gives its exit status when it was started and exited
// normally, or nothing when it could not be started, could not be waited for or a signal ended it.
std::optional<int> run_child(const std::vector<std::string>& argv, ChildOutput output);

// Has the default main context reap the child when it ends, so that a child that nobody waits
// for leaves no zombie behind.
void reap_when_done(pid_t pid);

} // namespace speech
