#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace base {

// The error side of every fallible operation: a short English message or code word, handed to
// pages and logs unchanged.
struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error(std::move(message)));
}

} // namespace base
