#pragma once

// The GUI thread: the thread that runs the event loop and owns every window and web view.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "webshell/runtime.hpp"

namespace webshell {

// Records the calling thread as the GUI thread. Called once, before the event loop runs.
void mark_gui_thread();
bool is_gui_thread();

// Runs `job` on the GUI thread and gives its result: at once when called there, otherwise by a
// hop through an idle source, waiting for the answer. Nothing when the job could not run.
template <class F>
auto call_on_gui(F job) -> std::optional<std::invoke_result_t<F&>>
{
    using Value = std::invoke_result_t<F&>;
    if (is_gui_thread())
        return job();

    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Value> value;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    // The guard sets `finished` whether the job ran or its source was dropped unrun.
    struct Finish {
        std::shared_ptr<Shared> shared;
        Finish(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        Finish(Finish&&) = default;
        ~Finish()
        {
            if (!shared)
                return;
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
            shared->done.notify_all();
        }
    };
    post_to_gui([job = std::move(job), finish = std::make_shared<Finish>(shared)]() mutable {
        auto value = job();
        std::lock_guard lock(finish->shared->mutex);
        finish->shared->value.emplace(std::move(value));
    });
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished; });
    return std::move(shared->value);
}

} // namespace webshell
