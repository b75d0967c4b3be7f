#include "transfer/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "transfer/text.hpp"
#include <base/fd.hpp>

extern char** environ;

namespace transfer {

namespace {

// An argument vector in the form that exec wants, borrowing the strings.
class Argv {
public:
    Argv(const std::string& program, const std::vector<std::string>& args)
    {
        m_pointers.reserve(args.size() + 2);
        m_pointers.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args)
            m_pointers.push_back(const_cast<char*>(arg.c_str()));
        m_pointers.push_back(nullptr);
    }
    char* const* get() const { return m_pointers.data(); }

private:
    std::vector<char*> m_pointers;
};

// Owners of the posix_spawn attribute objects, destroyed on every path.
class SpawnAttr {
public:
    SpawnAttr() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
    ~SpawnAttr()
    {
        if (m_ok)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr{};
    bool m_ok = false;
};

class FileActions {
public:
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
// thread had: a GLib or runtime worker thread may block signals, and masks survive exec.
int prepare_attr(SpawnAttr& attr, short extra_flags)
{
    if (!attr.ok())
        return ENOMEM;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = posix_spawnattr_setsigmask(attr.get(), &empty))
        return rc;
    if (int rc = posix_spawnattr_setsigdefault(attr.get(), &defaults))
        return rc;
    return posix_spawnattr_setflags(attr.get(),
                                    static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

base::Result<ExitCode> wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return base::fail(system_error_text(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

void* reap_child(void* arg)
{
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Waits for a detached child on a thread of its own. Should no thread be available, the child
// is left to become a zombie until the shell ends; it still runs to its end.
void start_reaper(pid_t pid)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attr, reap_child, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
    pthread_attr_destroy(&attr);
}

} // namespace

base::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                  ChildOutput output)
{
    SpawnAttr attr;
    if (int rc = prepare_attr(attr, POSIX_SPAWN_SETSID))
        return base::fail(system_error_text(rc));
    FileActions actions;
    if (!actions.ok())
        return base::fail(system_error_text(ENOMEM));
    if (output == ChildOutput::Null) {
        if (int rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
            return base::fail(system_error_text(rc));
        if (int rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO))
            return base::fail(system_error_text(rc));
    }

    const Argv argv(program, args);
    pid_t pid = 0;
    const int rc = lookup == Lookup::Path
                       ? posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.get(), environ)
                       : posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.get(), environ);
    if (rc != 0)
        return base::fail(system_error_text(rc));
    start_reaper(pid);
    return {};
}

base::Result<ExitCode> run_and_wait(const std::string& program, const std::vector<std::string>& args)
{
    SpawnAttr attr;
    if (int rc = prepare_attr(attr, 0))
        return base::fail(system_error_text(rc));
    const Argv argv(program, args);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, program.c_str(), nullptr, attr.get(), argv.get(), environ))
        return base::fail(system_error_text(rc));
    return wait_for(pid);
}

base::Result<std::string> run_capture(const std::string& path, const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& extra_env)
{
    // The environment: the inherited one without the names being set, then the new values.
    std::vector<std::string> env_strings;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra_env) {
            if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
                replaced = true;
        }
        if (!replaced)
            env_strings.emplace_back(item);
    }
    for (const auto& [name, value] : extra_env)
        env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    for (auto& item : env_strings)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return base::fail(system_error_text(errno));
    base::UniqueFd read_end(pipe_fds[0]);
    base::UniqueFd write_end(pipe_fds[1]);

    SpawnAttr attr;
    if (int rc = prepare_attr(attr, 0))
        return base::fail(system_error_text(rc));
    FileActions actions;
    if (!actions.ok())
        return base::fail(system_error_text(ENOMEM));
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return base::fail(system_error_text(rc));
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO))
        return base::fail(system_error_text(rc));
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0))
        return base::fail(system_error_text(rc));

    const Argv argv(path, args);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.get(), envp.data()))
        return base::fail(system_error_text(rc));
    // Only the child may hold the write end now, so the read below ends when the child closes it.
    write_end.reset();

    std::string output;
    char buffer[16384];
    int read_error = 0;
    for (;;) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    read_end.reset();
    auto waited = wait_for(pid);
    if (!waited)
        return base::fail(waited.error().message);
    if (read_error)
        return base::fail(system_error_text(read_error));
    return output;
}

} // namespace transfer
