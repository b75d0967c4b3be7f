#pragma once

// Child programs. Every child is started from an argument vector with posix_spawn, never through
// a shell, and every error is the operating system's message. A child that is not waited for is
// reaped by the default main context's child watch; no thread waits for a child.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace base {

// What one of a child's standard streams is connected to: ours, the null device, or (standard
// output only) a pipe that the caller reads.
enum class Stream { Inherit, Null, Pipe };

struct ChildSpec {
    // The program, then its arguments.
    std::vector<std::string> argv{};
    // Whether a program name without a '/' is looked up in the executable search path.
    bool search_path = true;
    // Added to the inherited environment, replacing any variable of the same name.
    std::vector<std::pair<std::string, std::string>> extra_env{};
    Stream input = Stream::Inherit;
    Stream output = Stream::Inherit;
    Stream errors = Stream::Inherit;
    // A session of its own, so that the child outlives ours and no terminal hang-up reaches it.
    bool new_session = false;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
};

// A started child. Whoever holds it either waits for it or lets it go; one dropped without
// either is let go, so that it never lingers as a zombie.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_output(std::move(other.m_output))
    {
    }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { let_go(); }

    pid_t pid() const { return m_pid; }
    // The read end of the child's standard output when it was started with Stream::Pipe.
    UniqueFd& output() { return m_output; }

    // Waits for the child to end.
    Result<ExitStatus> wait();
    // Waits at most `limit`: nothing when the child still runs then (it may be waited for again).
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
    // Lets the child run on by itself; the default main context's child watch reaps it.
    void let_go();

private:
    friend Result<Child> start(const ChildSpec& spec);
    explicit Child(pid_t pid, UniqueFd output) : m_pid(pid), m_output(std::move(output)) {}

    pid_t m_pid = -1;
    UniqueFd m_output;
};

// Starts the child. Its signal mask is empty and SIGPIPE is at its default, whatever the calling
// thread had; its working directory is ours.
Result<Child> start(const ChildSpec& spec);

// Starts the child and waits for it.
Result<ExitStatus> run(const ChildSpec& spec);

// Starts the child with its standard output to a pipe, reads everything it writes there, waits
// for it and gives the output, whatever its exit status.
Result<std::string> run_capture(ChildSpec spec);

// Starts the child and lets it go.
Result<void> start_detached(const ChildSpec& spec);

} // namespace base
