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
    m_sleepers.reserve(threads);
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        Sleeper& sleeper = *m_sleepers.emplace_back(std::make_unique<Sleeper>());
        m_threads.emplace_back([this, &sleeper] { run(sleeper); });
    }
}

ThreadPool::~ThreadPool()
{
    std::vector<Sleeper*> idle;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        idle.swap(m_idle);
        for (Sleeper* sleeper : idle)
            sleeper->woken = true;
    }
    for (Sleeper* sleeper : idle)
        sleeper->wake.notify_one();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::post(std::function<void()> job)
{
    Sleeper* woken = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_idle.empty()) {
            woken = m_idle.back();
            m_idle.pop_back();
            woken->woken = true;
        }
    }
    // With no idle thread, a busy one takes the job when it has finished its own.
    if (woken)
        woken->wake.notify_one();
}

void ThreadPool::run(Sleeper& self)
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            while (m_jobs.empty() && !m_stopping) {
                self.woken = false;
                m_idle.push_back(&self);
                self.wake.wait(lock, [&self] { return self.woken; });
            }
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
    // The task moves into the detached coroutine's frame, which runs it here up to its first
    // suspension and is freed when the task has ended.
    run_detached(std::move(task));
}

} // namespace webshell
