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

// Far more tasks than workers each wait on a blocking job that ends only once every job has
// started: if a waiting task held its worker, the later tasks could not start their jobs and the
// jobs would give up waiting instead. The time limit only keeps a failing run from hanging.
TEST(Runtime, WaitingTasksDoNotHoldWorkers)
{
    constexpr int TASKS = 16;
    // Static: in a failing run, jobs still waiting must not outlive what they touch.
    static Done done;
    static Done started;
    static std::atomic<int> gave_up{0};
    for (int i = 0; i < TASKS; ++i) {
        Runtime::get().spawn([](Done& d, Done& all, std::atomic<int>& missing) -> Task<void> {
            co_await Runtime::get().blocking([&] {
                all.add();
                if (!all.wait_for(TASKS))
                    ++missing;
                return 0;
            });
            d.add();
        }(done, started, gave_up));
    }
    ASSERT_TRUE(done.wait_for(TASKS));
    EXPECT_EQ(gave_up.load(), 0) << "blocking jobs should all run at once";
}

} // namespace
