// The baseline of the IPC benchmark: a WebKitGTK window whose script message handler answers every
// message at once with a fixed success envelope, without reading it. The page gets the framework's
// own page API script, so the page side of a call is the same as in the product and the
// difference that the benchmark shows is the product's native side: reading the message, the
// access check, the dispatch, the command and its answer.
//
// Usage: tq-bare-ipc [--hops N | --framed | --append FILE] URL
//   --hops N       answer from a worker thread instead: the handler hands the message to a worker,
//                  which makes N-1 round trips to the GUI thread (waiting for each) and then hands
//                  the answer back to the GUI thread (a condition variable for the worker, an idle
//                  source on the default context for the GUI thread): what thread hops cost alone.
//   --framed       make the window framed (gtk_window_set_decorated) before answering: the GTK
//                  work of the product's window operation, without the product around it.
//   --append FILE  the message is base64 text: decode it with g_base64_decode, append the bytes to
//                  FILE and answer the number of bytes appended so far: the work of a download
//                  chunk, without the product around it. (The page API's own messages, JSON
//                  text, are answered at once.)

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace benchipc {
extern const std::string_view GLOBAL_API_SCRIPT;
}

namespace {

constexpr const char* HANDLER = "__webshell_ipc";
constexpr std::string_view KEY_PLACEHOLDER = "__WEBSHELL_INVOKE_KEY__";
constexpr const char* ANSWER = R"({"ok":true,"value":null})";

int g_hops = 0;
GtkWindow* g_framed = nullptr;
const char* g_append = nullptr;
std::uint64_t g_appended = 0;

void answer_text(WebKitScriptMessageReply* reply, JSCContext* context, const char* text)
{
    JSCValue* answer = jsc_value_new_string(context, text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

void answer_now(WebKitScriptMessageReply* reply, JSCContext* context)
{
    answer_text(reply, context, ANSWER);
}

// Decodes the message's base64 text and appends it to the file, opened and closed for each chunk.
void append_chunk(JSCValue* value, WebKitScriptMessageReply* reply, JSCContext* context)
{
    char* text = jsc_value_to_string(value);
    if (text[0] == '{') {
        // A message of the page API itself (the document's registration): not a chunk.
        g_free(text);
        answer_now(reply, context);
        return;
    }
    gsize length = 0;
    guchar* bytes = g_base64_decode(text, &length);
    g_free(text);
    int fd = open(g_append, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write(fd, bytes, length) == static_cast<ssize_t>(length);
    if (fd >= 0)
        close(fd);
    g_free(bytes);
    if (!written) {
        answer_text(reply, context, R"({"ok":false,"error":"append failed"})");
        return;
    }
    g_appended += length;
    std::string answer = R"({"ok":true,"value":)" + std::to_string(g_appended) + "}";
    answer_text(reply, context, answer.c_str());
}

// Runs `job` on the GUI thread through an idle source of default priority.
void post_to_gui(std::function<void()> job)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// Runs `job` on the GUI thread and waits for it, from the worker.
void wait_on_gui(std::function<void()> job)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    post_to_gui([&] {
        job();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

class Worker {
public:
    Worker() : m_thread([this] { run(); }) { m_thread.detach(); }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::thread m_thread;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCContext* context = jsc_value_get_context(value);
    if (g_append) {
        append_chunk(value, reply, context);
        return TRUE;
    }
    if (g_framed)
        gtk_window_set_decorated(g_framed, TRUE);
    if (g_hops <= 0) {
        answer_now(reply, context);
        return TRUE;
    }
    static Worker* worker = new Worker();
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    worker->post([reply, context] {
        for (int i = 1; i < g_hops; ++i)
            wait_on_gui([] {});
        post_to_gui([reply, context] {
            answer_now(reply, context);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    // The same two variables as the product sets before WebKit starts.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    const char* url = nullptr;
    bool framed = false;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--hops" && i + 1 < argc)
            g_hops = std::atoi(argv[++i]);
        else if (arg == "--append" && i + 1 < argc)
            g_append = argv[++i];
        else if (arg == "--framed")
            framed = true;
        else if (!url)
            url = argv[i];
        else
            usage = true;
    }
    if (!url || usage) {
        std::fprintf(stderr, "usage: %s [--hops N | --framed | --append FILE] URL\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::__webshell_ipc", G_CALLBACK(on_message), nullptr);

    std::string script(benchipc::GLOBAL_API_SCRIPT);
    if (auto at = script.find(KEY_PLACEHOLDER); at != std::string::npos)
        script.replace(at, KEY_PLACEHOLDER.size(), "0123456789abcdef0123456789abcdef");
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-ipc");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (framed)
        g_framed = GTK_WINDOW(window);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
