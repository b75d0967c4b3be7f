#pragma once

// The answers of the commands: what a service gives, turned into what settles the page's promise.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <base/result.hpp>
#include <webshell/command_result.hpp>
#include <webshell/runtime.hpp>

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

// A job of the blocking pool that ends by throwing did not complete: it gives `failed(text)`, with
// the failure's text, instead of the pool thread taking the process down.
//
// Callers keep the awaiter of `on_blocking_pool` in a named local and co_await that: with g++ 12,
// an awaiter that is a temporary of `co_return co_await ...` is destroyed twice, which freed the
// job's strings twice and aborted the program.
template <class F, class Failed>
struct GuardedJob {
    F job;
    Failed failed;
    auto operator()() -> decltype(job())
    {
        try {
            return job();
        } catch (const std::exception& failure) {
            return failed(failure.what());
        } catch (...) {
            return failed("the blocking job failed");
        }
    }
};

// Awaitable: runs `job` on the blocking pool; a job that throws answers its failure's text.
template <class F>
auto on_blocking_pool(F job)
{
    auto failed = [](std::string_view text) -> webshell::CommandResult { return webshell::command_error(std::string(text)); };
    return webshell::Runtime::get().blocking(GuardedJob<F, decltype(failed)>{std::move(job), failed});
}

} // namespace shell
