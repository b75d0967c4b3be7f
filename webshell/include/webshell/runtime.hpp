#pragma once

// The async runtime: worker threads that run command tasks, and a separate blocking pool for
// jobs that block (disk, child processes, network, keyring), so that a task can await a job
// without holding a worker.
//
// A task starts on the thread that spawns it (for a command, the GUI thread that delivered the
// call) and changes threads only where it suspends: after a blocking job it goes on on a worker,
// after a GUI job on the GUI thread. A task that never suspends never leaves the thread it
// started on. So a task must not block between its suspensions: whatever waits for the disk, a
// child process, the network or the keyring is a blocking job.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "webshell/task.hpp"

namespace webshell {

// Threads that run posted jobs in the order they were posted. A job wakes the thread that went
// idle last (its stack and caches are still warm), and only that one.
class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t threads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    void post(std::function<void()> job);

private:
    // What one thread sleeps on while it waits for a job.
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };
    void run(Sleeper& self);

    std::string m_name;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    // The idle threads, the last to go idle at the back.
    std::vector<Sleeper*> m_idle;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Sleeper>> m_sleepers;
    std::vector<std::thread> m_threads;
};

class Runtime {
public:
    // The process-wide runtime, started on first use.
    static Runtime& get();

    // Runs a task to its end: it starts at once on the calling thread and goes on wherever its
    // suspensions take it. Nothing waits for it.
    void spawn(Task<void> task);

    // Posts a plain job to the worker threads.
    void post(std::function<void()> job) { m_workers.post(std::move(job)); }

    // Awaitable: runs `job` on the blocking pool, then resumes the awaiting task on a worker.
    template <class F>
    auto blocking(F job);

    // Awaitable: runs `job` on the GUI thread (at once when the task is there already), and the
    // awaiting task goes on there, so that a task that ends with GUI work ends on the GUI thread.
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
bool is_gui_thread();

namespace detail {

template <class F>
class HopAwaiter {
public:
    using Value = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Value>, "a hopped job returns a value");

    HopAwaiter(Runtime& runtime, F job, bool to_gui) : m_runtime(runtime), m_job(std::move(job)), m_to_gui(to_gui) {}

    bool await_ready()
    {
        if (!m_to_gui || !is_gui_thread())
            return false;
        m_value.emplace(m_job());
        return true;
    }
    void await_suspend(std::coroutine_handle<> awaiter)
    {
        if (m_to_gui) {
            post_to_gui([this, awaiter] {
                m_value.emplace(m_job());
                awaiter.resume();
            });
            return;
        }
        m_runtime.blocking_pool().post([this, awaiter] {
            m_value.emplace(m_job());
            m_runtime.post([awaiter] { awaiter.resume(); });
        });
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
