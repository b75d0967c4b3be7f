#include "child.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

#include <glib.h>

extern char** environ;

namespace speech {

namespace {

// Owns the spawn attributes and file actions for the length of one start.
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

    // Gives 0 or the error number of the step that failed.
    int prepare(ChildOutput output)
    {
        if (!m_attr_ok || !m_actions_ok)
            return ENOMEM;
        // A child must not inherit signals that the GUI thread happens to block.
        sigset_t none;
        sigemptyset(&none);
        if (int err = posix_spawnattr_setsigmask(&m_attr, &none))
            return err;
        if (int err = posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK))
            return err;
        if (output == ChildOutput::Null) {
            for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
                if (int err = posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", O_WRONLY, 0))
                    return err;
            }
        }
        return 0;
    }

    const posix_spawnattr_t* attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr {};
    posix_spawn_file_actions_t m_actions {};
    bool m_attr_ok = false;
    bool m_actions_ok = false;
};

void close_reaped_child(GPid pid, gint /*status*/, gpointer /*data*/)
{
    g_spawn_close_pid(pid);
}

} // namespace

base::Result<pid_t> start_child(const std::vector<std::string>& argv, ChildOutput output)
{
    if (argv.empty())
        return base::fail(std::generic_category().message(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    if (int err = setup.prepare(output))
        return base::fail(std::generic_category().message(err));
    pid_t pid = 0;
    // glibc's posix_spawnp reports a failed exec (a missing program among others) as its own result.
    if (int err = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ))
        return base::fail(std::generic_category().message(err));
    return pid;
}

std::optional<int> wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}

std::optional<int> run_child(const std::vector<std::string>& argv, ChildOutput output)
{
    auto pid = start_child(argv, output);
    if (!pid)
        return std::nullopt;
    auto status = wait_child(*pid);
    if (!status || !WIFEXITED(*status))
        return std::nullopt;
    return WEXITSTATUS(*status);
}

void reap_when_done(pid_t pid)
{
    // GLib waits for this pid alone (never for any child), so the synchronous waits elsewhere in
    // the program keep their own children; the callback runs on the GUI thread's main loop.
    g_child_watch_add(pid, close_reaped_child, nullptr);
}

} // namespace speech
