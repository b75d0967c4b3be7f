#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include <webshell/gui.hpp>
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

// A task that does not suspend runs to its end inside spawn, on the spawning thread; one that
// awaits a blocking job goes on on a worker, neither on the spawning thread nor on the pool's.
TEST(Runtime, TaskStartsOnTheSpawningThreadAndMovesOnlyWhereItSuspends)
{
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id ran_on, before, job_on, after;
    Runtime::get().spawn([](std::thread::id& on) -> Task<void> {
        on = std::this_thread::get_id();
        co_return;
    }(ran_on));
    EXPECT_EQ(ran_on, here) << "a task that does not suspend ran elsewhere, or later";

    Done done;
    Runtime::get().spawn([](std::thread::id& start, std::thread::id& job, std::thread::id& end, Done& d) -> Task<void> {
        start = std::this_thread::get_id();
        job = co_await Runtime::get().blocking([] { return std::this_thread::get_id(); });
        end = std::this_thread::get_id();
        d.add();
    }(before, job_on, after, done));
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_EQ(before, here);
    EXPECT_NE(job_on, here);
    EXPECT_NE(after, here);
    EXPECT_NE(after, job_on) << "the task went on on the blocking pool's thread";
}

// Jobs posted one after another, each once the last has run, find the same warm thread rather
// than a different cold one each time. (A loaded machine may let a second thread in now and then,
// when a job comes before the last one's thread is back asleep; a shared wake-up uses them all.)
TEST(Runtime, OneJobAtATimeRunsOnTheThreadThatWentIdleLast)
{
    constexpr int THREADS = 8;
    webshell::ThreadPool pool("test-pool", THREADS);
    auto run_one = [&pool] {
        Done done;
        std::thread::id on;
        pool.post([&] {
            on = std::this_thread::get_id();
            done.add();
        });
        EXPECT_TRUE(done.wait_for(1));
        // Let the thread go back to sleep before the next job, as between two calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return on;
    };
    // Every thread has gone to sleep once the first jobs have run.
    for (int i = 0; i < 10; ++i)
        run_one();
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        threads.insert(run_one());
    EXPECT_LE(threads.size(), 2u);
}

// A GUI job awaited from a worker runs on the GUI thread, and the task goes on there (its answer
// needs no further hop); awaited on the GUI thread it runs at once, without a suspension.
TEST(Runtime, TaskThatAwaitsGuiWorkGoesOnOnTheGuiThread)
{
    GMainContext* context = g_main_context_default();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread::id gui_id;
    Done ready;
    std::thread gui([&] {
        g_main_context_push_thread_default(context);
        webshell::mark_gui_thread();
        gui_id = std::this_thread::get_id();
        ready.add();
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    ASSERT_TRUE(ready.wait_for(1));

    Done done;
    std::thread::id job_on, after, inline_job, inline_after;
    auto task = [](std::thread::id& job, std::thread::id& end, std::thread::id& job2, std::thread::id& end2,
                   Done& d) -> Task<void> {
        // Off the GUI thread first.
        co_await Runtime::get().blocking([] { return 0; });
        job = co_await Runtime::get().on_gui([] { return std::this_thread::get_id(); });
        end = std::this_thread::get_id();
        job2 = co_await Runtime::get().on_gui([] { return std::this_thread::get_id(); });
        end2 = std::this_thread::get_id();
        d.add();
    };
    Runtime::get().spawn(task(job_on, after, inline_job, inline_after, done));
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_EQ(job_on, gui_id);
    EXPECT_EQ(after, gui_id);
    EXPECT_EQ(inline_job, gui_id);
    EXPECT_EQ(inline_after, gui_id);

    webshell::post_to_gui([loop] { g_main_loop_quit(loop); });
    gui.join();
    g_main_loop_unref(loop);
}

} // namespace
