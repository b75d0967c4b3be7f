#include "webshell/gui.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace webshell {

namespace {

std::atomic<std::thread::id> g_gui_thread{};

gboolean run_job(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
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
    // An idle source on the default context (the GUI thread's). The source owns the closure and
    // frees it in its destroy notify, whether or not it ever ran. g_main_context_invoke is no hop:
    // it runs the closure on the calling thread whenever that thread can take the context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, new std::function<void()>(std::move(job)), free_job);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace webshell
