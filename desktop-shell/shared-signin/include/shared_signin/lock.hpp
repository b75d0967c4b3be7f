#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace shared_signin {

inline constexpr std::string_view LOCK_FILE = "device.lock";
inline constexpr std::chrono::seconds STALE_LOCK_AGE {20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_INTERVAL {40};

// Why the device lock was not taken.
struct LockError {
    enum class Kind { Io, Timeout };
    Kind kind = Kind::Timeout;
    // The operating system's text for Io; empty for Timeout.
    std::string text;
};

// The held device lock. Whoever took it owns it; it is released (the lock file removed) by
// release() or, at the latest, when the holder goes out of scope.
class DeviceLock {
public:
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    ~DeviceLock();

    // Removes the lock file when the lock is held; does nothing otherwise, so a second call is
    // harmless.
    void release();

    bool held() const { return m_held; }
    const std::filesystem::path& path() const { return m_path; }

private:
    friend tl::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path&,
                                                                   std::chrono::nanoseconds);
    explicit DeviceLock(std::filesystem::path path) : m_path(std::move(path)), m_held(true) {}

    std::filesystem::path m_path;
    bool m_held = false;
};

// Takes the lock that serialises every writer of the shared record across processes: creates
// `dir` (0777 before the umask, then 0700) and then `device.lock` exclusively, retrying every
// 40 ms until `timeout` has passed on the monotonic clock. A lock file whose modification time is
// more than 20 s in the past is stale and is removed.
tl::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                        std::chrono::nanoseconds timeout);

// Whether a lock file modified at `mtime` is stale when the wall clock reads `now`: strictly more
// than STALE_LOCK_AGE old. A modification time in the future is never stale.
bool is_stale_lock(std::chrono::nanoseconds now, std::chrono::nanoseconds mtime);

} // namespace shared_signin
