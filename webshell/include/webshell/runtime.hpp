#pragma once

// The async runtime: worker threads that run command tasks, and a separate blocking pool for
// jobs that block (disk, child processes, network, keyring), so that a task can await a job
// without holding a worker.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "webshell/task.hpp"

namespace webshell {

class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t threads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    void post(std::function<void()> job);

private:
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class Runtime {
public:
    // The process-wide runtime, started on first use.
    static Runtime& get();

    // Runs a task to its end on the worker threads. Nothing waits for it.
    void spawn(Task<void> task);

    // Posts a plain job to the worker threads.
    void post(std::function<void()> job) { m_workers.post(std::move(job)); }

    // Awaitable: runs `job` on the blocking pool, then resumes the awaiting task on a worker.
    template <class F>
    auto blocking(F job);

    // Awaitable: runs `job` on the GUI thread, then resumes the awaiting task on a worker.
    template <class F>
    auto on_gui(F job);

    ThreadPool& workers() { return m_workers; }
    ThreadPool& blocking_pool() { return m_blocking; }

private:
    Runtime();
    ThreadPool m_workers;
    ThreadPool m_blocking;
};

// Posts `job` to the GUI thread (the default main context); declared here so the runtime can hop.
void post_to_gui(std::function<void()> job);

namespace detail {

template <class F>
class HopAwaiter {
public:
    using Value = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Value>, "a hopped job returns a value");

    HopAwaiter(Runtime& runtime, F job, bool to_gui) : m_runtime(runtime), m_job(std::move(job)), m_to_gui(to_gui) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiter)
    {
        auto run = [this, awaiter] {
            m_value.emplace(m_job());
            m_runtime.post([awaiter] { awaiter.resume(); });
        };
        if (m_to_gui)
            post_to_gui(std::move(run));
        else
            m_runtime.blocking_pool().post(std::move(run));
    }
    Value await_resume() { return std::move(*m_value); }

private:
    Runtime& m_runtime;
    F m_job;
    bool m_to_gui;
    std::optional<Value> m_value;
};

} // namespace detail

template <class F>
auto Runtime::blocking(F job)
{
    return detail::HopAwaiter<F>(*this, std::move(job), false);
}

template <class F>
auto Runtime::on_gui(F job)
{
    return detail::HopAwaiter<F>(*this, std::move(job), true);
}

} // namespace webshell
