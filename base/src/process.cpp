/*
 * Turns a ChildSpec into a running process and collects how it ended. start builds the arguments,
 * environment, spawn attributes and pipe, then hands the pid and the pipe's read end to a Child;
 * run, run_capture and start_detached build on it. The pid is reaped either by wait or wait_for,
 * or by the GLib child watch that let_go installs. An m_pid of -1 marks that this is settled, so
 * the destructor's let_go then does nothing.
 */
#include "base/process.hpp"

#include <cerrno>
#include <csignal>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

extern char** environ;

namespace base {

namespace {

tl::unexpected<Error> system_error(int error_number)
{
    return fail(std::generic_category().message(error_number));
}

// The posix_spawn attributes and file actions of one start, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        m_attr_ok = posix_spawnattr_init(&m_attr) == 0;
        m_actions_ok = posix_spawn_file_actions_init(&m_actions) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (m_attr_ok)
            posix_spawnattr_destroy(&m_attr);
        if (m_actions_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }

    // Gives 0 or the error number of the step that failed. `pipe_end` is the write end of the
    // output pipe, or -1.
    int prepare(const ChildSpec& spec, int pipe_end)
    {
        // The constructor can't return an error, so a failed init of either object is reported
        // here, as ENOMEM whatever its own code was.
        if (!m_attr_ok || !m_actions_ok)
            return ENOMEM;
        // A GLib or runtime worker thread may block signals, and masks survive exec.
        sigset_t empty;
        sigemptyset(&empty);
        // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // The mask and the default set stored below take effect only when these flags are set.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (spec.new_session)
            flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
        if (int rc = posix_spawnattr_setsigmask(&m_attr, &empty))
            return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attr, &defaults))
            return rc;
        if (int rc = posix_spawnattr_setflags(&m_attr, flags))
            return rc;

        if (spec.input == Stream::Null) {
            if (int rc = posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
                return rc;
        }
        // The duplicate made by dup2 has no close-on-exec flag, so standard output survives exec
        // although the pipe was opened with O_CLOEXEC.
        if (spec.output == Stream::Pipe) {
            if (int rc = posix_spawn_file_actions_adddup2(&m_actions, pipe_end, STDOUT_FILENO))
                return rc;
        }
        for (auto [stream, fd] : {std::pair{spec.output, STDOUT_FILENO}, std::pair{spec.errors, STDERR_FILENO}}) {
            if (stream != Stream::Null)
                continue;
            if (int rc = posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", O_WRONLY, 0))
                return rc;
        }
        return 0;
    }

    const posix_spawnattr_t* attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr{};
    posix_spawn_file_actions_t m_actions{};
    bool m_attr_ok = false;
    bool m_actions_ok = false;
};

// The inherited environment without the names being set, then the new values.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra_env)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra_env) {
            // For the name PATH, "PATH=/bin" is dropped but "PATHX=1" stays, because its character
            // at index 4 is 'X'. The size test keeps that index inside the item.
            if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
                replaced = true;
        }
        if (!replaced)
            entries.emplace_back(item);
    }
    for (const auto& [name, value] : extra_env)
        entries.push_back(name + "=" + value);
    return entries;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null
// ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& item : strings)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// Decodes a waitpid status. `code` stays empty when a signal ended the child, which tells that
// apart from exit code 0.
ExitStatus exit_status(int status)
{
    ExitStatus ended;
    if (WIFEXITED(status))
        ended.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        ended.signal = WTERMSIG(status);
    return ended;
}

void close_reaped_child(GPid pid, gint /*status*/, gpointer /*data*/)
{
    g_spawn_close_pid(pid);
}

} // namespace

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // Must come before the pid is overwritten, or the child held so far would never be reaped.
        let_go();
        m_pid = std::exchange(other.m_pid, -1);
        m_output = std::move(other.m_output);
    }
    return *this;
}

Result<ExitStatus> Child::wait()
{
    // Guards a child already waited for, let go or moved from: waitpid with -1 would wait for any
    // child of the process.
    if (m_pid < 0)
        return system_error(ECHILD);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            return system_error(errno);
    }
    // Once reaped, the number may be given to a new process, so it is forgotten here and the
    // destructor does not watch it. On the error return above it is kept.
    m_pid = -1;
    return exit_status(status);
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit)
{
    if (m_pid < 0)
        return system_error(ECHILD);
    // Fixed once, so interrupted or early wake-ups do not lengthen the total wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // glibc 2.36's <sys/pidfd.h> does not declare its functions for C++; the system call it is.
    const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    for (;;) {
        int status = 0;
        // Asked before the deadline is checked, so a limit of zero still looks once and a child
        // that ended during the last pause is reported as ended.
        const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid) {
            m_pid = -1;
            return std::optional<ExitStatus>(exit_status(status));
        }
        if (got < 0 && errno != EINTR)
            return system_error(errno);
        // Rounded up: 0.4 ms left becomes a 1 ms poll instead of a zero timeout that would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::optional<ExitStatus>();
        if (ended.valid()) {
            // The process descriptor becomes readable when the child ends.
            pollfd watch{ended.get(), POLLIN, 0};
            (void)::poll(&watch, 1, static_cast<int>(left.count()));
        } else {
            // Without a process descriptor the loop asks again in short steps: with 12 ms left it
            // requests sleeps of about 5, 5 and 2 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

void Child::let_go()
{
    if (m_pid < 0)
        return;
    // GLib waits for this pid alone (never for any child), so that the waits above keep their own
    // children; the watch is the default main context's, which the program's event loop turns.
    g_child_watch_add(std::exchange(m_pid, -1), close_reaped_child, nullptr);
}

Result<Child> start(const ChildSpec& spec)
{
    if (spec.argv.empty())
        return system_error(EINVAL);
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    if (!spec.extra_env.empty()) {
        env_strings = child_environment(spec.extra_env);
        envp = pointers(env_strings);
    }

    UniqueFd read_end;
    UniqueFd write_end;
    if (spec.output == Stream::Pipe) {
        int pipe_fds[2];
        // Close-on-exec keeps both ends out of children that other threads spawn meanwhile; a
        // stray copy of the write end would hold back the reader's end of file.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return system_error(errno);
        read_end.reset(pipe_fds[0]);
        write_end.reset(pipe_fds[1]);
    }

    SpawnSetup setup;
    if (int rc = setup.prepare(spec, write_end.get()))
        return system_error(rc);
    pid_t pid = 0;
    // envp is empty only when there are no extra variables, since `pointers` adds a null entry to
    // any list; the child then gets our environment as it is.
    char* const* env = envp.empty() ? environ : envp.data();
    // glibc's posix_spawn reports a failed exec (a missing program among others) as its result.
    const int rc = spec.search_path ? posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), env)
                                    : posix_spawn(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), env);
    if (rc != 0)
        return system_error(rc);
    // Only the child holds the write end now, so a read of the pipe ends when the child closes it.
    write_end.reset();
    return Child(pid, std::move(read_end));
}

Result<ExitStatus> run(const ChildSpec& spec)
{
    auto child = start(spec);
    if (!child)
        return tl::unexpected(child.error());
    return child->wait();
}

Result<std::string> run_capture(ChildSpec spec)
{
    spec.output = Stream::Pipe;
    auto child = start(spec);
    if (!child)
        return tl::unexpected(child.error());

    std::string output;
    char buffer[16384];
    int read_error = 0;
    // Reads to the end before waiting: a child that fills the pipe blocks in its write, and would
    // never end if the wait came first.
    for (;;) {
        const ssize_t got = ::read(child->output().get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    // After a read error the child may still be writing. With the read end closed its writes fail
    // instead of blocking, so the wait below is not held up by a full pipe.
    child->output().reset();
    auto waited = child->wait();
    if (!waited)
        return tl::unexpected(waited.error());
    // Reported only now, so that the child is reaped on this path too; the partial output is
    // dropped.
    if (read_error)
        return system_error(read_error);
    return output;
}

Result<void> start_detached(const ChildSpec& spec)
{
    auto child = start(spec);
    if (!child)
        return tl::unexpected(child.error());
    child->let_go();
    return {};
}

} // namespace base
