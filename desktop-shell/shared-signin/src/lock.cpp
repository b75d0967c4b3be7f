#include "shared_signin/lock.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <base/fd.hpp>

namespace shared_signin {

namespace {

using std::chrono::nanoseconds;

nanoseconds wall_now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

nanoseconds modification_time(const struct stat& st)
{
    return std::chrono::seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

enum class StaleOutcome {
    // The stale file was removed: try to create the lock at once.
    Removed,
    // The file judged stale is no longer at the path (another waiter took it away): try at once.
    Gone,
    // Not stale, unreadable, or the removal failed: wait before the next attempt.
    Wait,
};

// Removes a stale lock file without racing the other waiters.
//
// Two waiters that both judge the same file stale could otherwise both remove "it": the second
// removal would then hit the fresh lock file the first has just created, and both would believe
// they hold the lock. So a waiter opens the file it judged, takes an advisory flock on it (held
// only for these few calls and never waited for), and removes the path only while the path still
// names that very file (same device and inode) and the file is still stale. The open descriptor
// keeps the judged inode alive, so its number cannot be reused by a new lock file meanwhile. The
// lock file's name, content and the 20 s rule stay those that every program of the ecosystem
// shares; a program that does not take the flock simply gets the old, unguarded behaviour.
StaleOutcome remove_if_stale(const std::filesystem::path& lock_path)
{
    struct stat judged {};
    if (::stat(lock_path.c_str(), &judged) != 0)
        return StaleOutcome::Wait;
    if (!is_stale_lock(wall_now(), modification_time(judged)))
        return StaleOutcome::Wait;

    base::UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return StaleOutcome::Gone;
        // A file we may not open (say one created under a umask of 0777) can still be unlinked:
        // fall back to the plain removal.
        return ::unlink(lock_path.c_str()) == 0 ? StaleOutcome::Removed : StaleOutcome::Wait;
    }
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return StaleOutcome::Wait; // another waiter is removing it right now

    struct stat opened {};
    struct stat current {};
    if (::fstat(fd.get(), &opened) != 0)
        return StaleOutcome::Wait;
    if (::stat(lock_path.c_str(), &current) != 0 || current.st_dev != opened.st_dev
        || current.st_ino != opened.st_ino)
        return StaleOutcome::Gone;
    if (!is_stale_lock(wall_now(), modification_time(opened)))
        return StaleOutcome::Wait;
    return ::unlink(lock_path.c_str()) == 0 ? StaleOutcome::Removed : StaleOutcome::Wait;
}

} // namespace

bool is_stale_lock(nanoseconds now, nanoseconds mtime)
{
    return now - mtime > STALE_LOCK_AGE;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_held(std::exchange(other.m_held, false))
{
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

DeviceLock::~DeviceLock()
{
    release();
}

void DeviceLock::release()
{
    if (!m_held)
        return;
    ::unlink(m_path.c_str());
    m_held = false;
}

tl::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir, nanoseconds timeout)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::error_code dir_ec;
    if (ec && !std::filesystem::is_directory(dir, dir_ec))
        return tl::unexpected(LockError {LockError::Kind::Io, ec.message()});
    // Other users must not see or break the lock; a failure here does not stop the lock.
    ::chmod(dir.c_str(), 0700);

    std::filesystem::path lock_path = dir / LOCK_FILE;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        base::UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid()) {
            (void)base::write_all(fd.get(), std::to_string(::getpid()) + "\n");
            return DeviceLock(lock_path);
        }
        if (errno != EEXIST)
            return tl::unexpected(LockError {LockError::Kind::Io, errno_text(errno)});

        StaleOutcome outcome = remove_if_stale(lock_path);
        if (outcome != StaleOutcome::Wait)
            continue;
        if (std::chrono::steady_clock::now() - start >= timeout)
            return tl::unexpected(LockError {LockError::Kind::Timeout, {}});
        std::this_thread::sleep_for(LOCK_RETRY_INTERVAL);
    }
}

} // namespace shared_signin
