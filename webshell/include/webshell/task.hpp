/*
 * Awaiting a task stores the awaiter in the promise's continuation and switches straight into the
 * body; the body's end switches back through the final awaiter. The result waits in the coroutine
 * frame, which the Task object owns and destroys. So a task is awaited at most once, and its
 * object must outlive the run.
 */
#pragma once

// A lazily started coroutine task. A task runs when it is awaited (or spawned on the runtime),
// and resumes its awaiter when it finishes. Tasks never throw: failures are values.

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace webshell {

template <class T>
class Task;

namespace detail {

struct FinalAwaiter {
    // False keeps the finished frame suspended; otherwise it would free itself before the result
    // is read and ~Task would destroy it again.
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) const noexcept
    {
        // Returning a handle switches coroutines without nesting a resume() call, so long chains
        // of awaits do not deepen the stack. Without an awaiter, the no-op handle gives control
        // back to whoever resumed the task.
        auto continuation = handle.promise().continuation;
        return continuation ? continuation : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
};

} // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase {
        std::optional<T> value;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_value(T result) { value.emplace(std::move(result)); }
    };

    // Empties the source, so that only one object destroys the frame.
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept
    {
        m_handle.promise().continuation = awaiter;
        return m_handle;
    }
    // Moves the result out; it is set by then, because only the body's end resumes the awaiter.
    T await_resume() { return std::move(*m_handle.promise().value); }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

// Separate because std::optional<void> is ill-formed and a void coroutine needs return_void.
template <>
class [[nodiscard]] Task<void> {
public:
    struct promise_type : detail::PromiseBase {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_void() const noexcept {}
    };

    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        // Also destroys the locals of a body that never ran to its end.
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept
    {
        m_handle.promise().continuation = awaiter;
        return m_handle;
    }
    void await_resume() const noexcept {}

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

} // namespace webshell
