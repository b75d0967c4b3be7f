#pragma once

// Ownership of a file descriptor, and whole writes to one.

#include <string_view>
#include <utility>

namespace base {

// Owns one file descriptor (or none, -1) and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }

    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;

    // Closes now and gives 0 or the close's errno, where a delayed write error of the file shows.
    // An interrupted close counts as done: the descriptor is gone either way on Linux.
    int close() noexcept;

private:
    int m_fd;
};

// Writes every byte, retrying interrupted and partial writes. Gives 0 or the errno.
int write_all(int fd, std::string_view bytes) noexcept;

} // namespace base
