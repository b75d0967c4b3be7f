/*
 * Closes descriptors and writes to them with raw system calls, reporting failures as errno values.
 */
#include "base/fd.hpp"

#include <cerrno>

#include <unistd.h>

namespace base {

void UniqueFd::reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close() noexcept
{
    if (m_fd < 0)
        return 0;
    // The field becomes -1 before the system call, so even after a failed close the destructor
    // won't close this number again.
    const int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace base
