#pragma once

// The answers of the commands: what a service gives, turned into what settles the page's promise.

#include <base/result.hpp>
#include <webshell/command_result.hpp>

namespace shell {

// Null, or the error's message.
inline webshell::CommandResult answer(const base::Result<void>& done)
{
    if (!done)
        return webshell::command_error(done.error().message);
    return nullptr;
}

// The value as JSON, or the error's message.
template <class T>
webshell::CommandResult answer(const base::Result<T>& value)
{
    if (!value)
        return webshell::command_error(value.error().message);
    return webshell::Json(*value);
}

} // namespace shell
