#include "webshell/gui.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include <base/gobject.hpp>

namespace webshell {

namespace {

std::atomic<std::thread::id> g_gui_thread{};

// Jobs for the GUI thread, run in the order they were posted. One idle source drains whatever has
// gathered, so that a burst of answers from the workers wakes the GUI thread once, not per job.
struct GuiQueue {
    std::mutex mutex;
    std::vector<std::function<void()>> jobs;
    bool scheduled = false;
};

GuiQueue& gui_queue()
{
    // Never destroyed: workers may still post while the process exits.
    static GuiQueue* queue = new GuiQueue();
    return *queue;
}

gboolean drain_gui_queue(gpointer)
{
    GuiQueue& queue = gui_queue();
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.jobs);
        queue.scheduled = false;
    }
    // Each job is released as soon as it has run: what it holds (a waiting worker's wake-up,
    // say) must not wait for the rest of the batch.
    for (auto& job : batch) {
        job();
        job = nullptr;
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void mark_gui_thread()
{
    g_gui_thread.store(std::this_thread::get_id());
}

bool is_gui_thread()
{
    return g_gui_thread.load() == std::this_thread::get_id();
}

void post_to_gui(std::function<void()> job)
{
    // g_main_context_invoke is no hop: it runs the closure on the calling thread whenever that
    // thread can take the context. An idle source on the default context is.
    GuiQueue& queue = gui_queue();
    bool schedule = false;
    {
        std::lock_guard lock(queue.mutex);
        queue.jobs.push_back(std::move(job));
        schedule = !std::exchange(queue.scheduled, true);
    }
    if (!schedule)
        return;
    auto source = base::GObjectPtr<GSource>::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), drain_gui_queue, nullptr, nullptr);
    g_source_attach(source.get(), g_main_context_default());
}

} // namespace webshell
