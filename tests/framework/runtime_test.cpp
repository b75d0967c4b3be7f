#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <webshell/runtime.hpp>

namespace {

using webshell::Runtime;
using webshell::Task;

struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    void add()
    {
        std::lock_guard lock(mutex);
        ++count;
        cv.notify_all();
    }
    bool wait_for(int n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

Task<int> add_on_blocking_pool(int a, int b)
{
    int sum = co_await Runtime::get().blocking([a, b] { return a + b; });
    co_return sum;
}

TEST(Runtime, TaskAwaitsABlockingJobAndGetsItsValue)
{
    Done done;
    std::atomic<int> result{0};
    Runtime::get().spawn([](Done& d, std::atomic<int>& out) -> Task<void> {
        out = co_await add_on_blocking_pool(2, 3);
        d.add();
    }(done, result));
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_EQ(result.load(), 5);
}

// Far more tasks than workers each wait on a slow blocking job: if a waiting task held its
// worker, the jobs would run a few at a time and this would take many times longer.
TEST(Runtime, WaitingTasksDoNotHoldWorkers)
{
    constexpr int TASKS = 16;
    Done done;
    std::atomic<int> in_job{0};
    std::atomic<int> most{0};
    for (int i = 0; i < TASKS; ++i) {
        Runtime::get().spawn([](Done& d, std::atomic<int>& now, std::atomic<int>& peak) -> Task<void> {
            co_await Runtime::get().blocking([&] {
                int n = ++now;
                int seen = peak.load();
                while (n > seen && !peak.compare_exchange_weak(seen, n)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                --now;
                return 0;
            });
            d.add();
        }(done, in_job, most));
    }
    ASSERT_TRUE(done.wait_for(TASKS));
    EXPECT_EQ(most.load(), TASKS) << "blocking jobs should all run at once";
}

} // namespace
