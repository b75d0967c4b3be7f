#pragma once

#include <string>
#include <utility>
#include <vector>

#include <base/result.hpp>

// Child programs of the services. Every child is started from an argument vector with
// posix_spawn, never through a shell, and every error is the operating system's message.
namespace transfer {

// Whether a program name without a '/' is looked up in the executable search path.
enum class Lookup { Path, Exact };
// Where a detached child's standard output and standard error go.
enum class ChildOutput { Inherit, Null };

// Starts `program` with `args` (not counting the program name) in a session of its own, so
// that it outlives the shell and no terminal hang-up reaches it. A background thread waits for
// it, so that it never lingers as a zombie. Standard input, the environment and the working
// directory are the shell's own.
base::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                  ChildOutput output);

// How a waited-for child ended: its exit code, or -1 when a signal ended it.
using ExitCode = int;

// Starts `program` (looked up in the search path) with the shell's standard streams, waits
// for it to end and gives its exit code, or -1 when it did not end by exiting.
base::Result<ExitCode> run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Starts the program at `path` with an empty standard input, its standard error discarded and
// the extra variables added to the inherited environment (replacing any of the same name),
// waits for it and gives everything that it wrote to standard output, whatever its exit status.
base::Result<std::string> run_capture(const std::string& path, const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& extra_env);

} // namespace transfer
