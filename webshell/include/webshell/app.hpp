#pragma once

// The application: the GTK event loop with an exit code, the windows, managed state, events to
// pages, the local asset protocol and the IPC channel with its access check.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <base/result.hpp>

#include "webshell/command_result.hpp"
#include "webshell/invocation.hpp"
#include "webshell/manifest.hpp"
#include "webshell/window.hpp"

namespace webshell {

struct PageMessage;

// Gives true when it took the call (answered it or handed it to a task), false when it does not
// serve the command; the framework then rejects the call with "Command {} not found".
using InvokeHandler = std::function<bool(Invocation&&)>;
using SetupHook = std::function<base::Result<void>(App&)>;

struct CoreModule;

struct AppBuilder {
    Manifest manifest;
    // The framework's core modules that pages may reach (core_plugins() gives them all); the IPC
    // channel is always present.
    std::vector<const CoreModule*> plugins;
    InvokeHandler invoke;
    SetupHook setup;
};

class App {
public:
    // Builds the application: initialises GTK, the web context and the local asset protocol.
    static base::Result<std::unique_ptr<App>> create(AppBuilder builder);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs setup, then the event loop on the calling thread, which becomes the GUI thread. Gives
    // the loop's exit code: 0 when the last window has closed, or the code of an exit request.
    int run();

    // Asks the event loop to end with `code`; false when the request cannot be delivered.
    bool request_exit(int code);

    const Manifest& manifest() const { return m_manifest; }

    // Managed state, found by type; a type already registered keeps its first value.
    template <class T>
    void manage(T value)
    {
        manage_new<T>(std::move(value));
    }
    // The same for a state that is built in place (one that cannot be moved, such as a lock).
    template <class T, class... Args>
    void manage_new(Args&&... args)
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_state.contains(std::type_index(typeid(T))))
            m_state.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
    }
    template <class T>
    T* state() const
    {
        std::lock_guard lock(m_state_mutex);
        auto it = m_state.find(std::type_index(typeid(T)));
        return it == m_state.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Builds a web-view window; hops to the GUI thread when called elsewhere.
    base::Result<Window> build_window(WindowBuilder builder);
    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Sends an event to every page of every window. Callable from any thread.
    void emit(std::string_view event, const Json& payload);
    // The same with the payload already serialised as JSON text (which keeps its members' order).
    void emit_serialized(std::string_view event, std::string_view payload_json);

    // Sends an event to the pages of one window. Callable from any thread.
    void emit_to(const Window& window, std::string_view event, const Json& payload);

    // Listens to the application's events: "window-created", "window-destroyed" and
    // "page-committed" (a window began to show a new document), each with the window's label.
    // The listener runs on the GUI thread.
    using AppEventListener = std::function<void(std::string_view event, const Json& payload)>;
    void on_app_event(AppEventListener listener);

    // The per-process key that the framework's page scripts carry on every call.
    const std::string& invoke_key() const { return m_invoke_key; }

    // Internal: whether a message's text begins with the key, judged on its first
    // `keyed_head_size()` bytes; the IPC channel's entry point; the window registry and the
    // application events.
    bool has_invoke_key(std::string_view text) const;
    size_t keyed_head_size() const;
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void handle_message(const std::shared_ptr<WindowState>& window, std::string_view text,
                        std::shared_ptr<ReplyChannel> reply);
    void forget_window(const std::shared_ptr<WindowState>& window);
    void notify_app_event(std::string_view event, const Json& payload);

private:
    explicit App(AppBuilder builder);
    base::Result<Window> build_window_on_gui(WindowBuilder builder);
    // The call of a message that has passed the key check, parsed.
    void handle_call(const std::shared_ptr<WindowState>& window, PageMessage& message, std::shared_ptr<ReplyChannel> reply);
    std::shared_ptr<WindowState> state_of(WebKitWebView* view) const;
    std::string page_scripts() const;

    Manifest m_manifest;
    std::vector<const CoreModule*> m_plugins;
    std::vector<AppEventListener> m_app_listeners;
    InvokeHandler m_invoke;
    SetupHook m_setup;
    std::string m_invoke_key;

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_state;

    mutable std::mutex m_windows_mutex;
    std::vector<std::shared_ptr<WindowState>> m_windows;

    struct Loop;
    std::unique_ptr<Loop> m_loop;
};

} // namespace webshell
