#include "webshell/runtime.hpp"

#include <algorithm>

#include <pthread.h>

namespace webshell {

namespace {

struct Detached {
    struct promise_type {
        Detached get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
    };
};

Detached run_detached(Task<void> task)
{
    co_await task;
}

} // namespace

ThreadPool::ThreadPool(std::string name, std::size_t threads) : m_name(std::move(name))
{
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ThreadPool::run()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

Runtime& Runtime::get()
{
    // Never destroyed: tasks may still be parked when the process exits.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime()
    : m_workers("webshell-worker", std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8))
    , m_blocking("webshell-block", 16)
{
}

void Runtime::spawn(Task<void> task)
{
    // The task object moves into the job, and from there into the detached coroutine's frame.
    auto holder = std::make_shared<std::optional<Task<void>>>(std::move(task));
    m_workers.post([holder] { run_detached(std::move(**holder)); });
}

} // namespace webshell
