#pragma once

// Web-view windows. A `Window` is a copyable, thread-safe handle: its requests run on the GUI
// thread (at once when already there) and fail once the window is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <base/result.hpp>
#include <url/url.hpp>

namespace webshell {

class App;
struct WindowState;

// A remote page, or a page of the local frontend ("index.html").
struct RemotePage {
    url::Url address;
};
struct LocalPage {
    std::string path;
};
using WindowAddress = std::variant<RemotePage, LocalPage>;

struct WindowBuilder {
    std::string label;
    WindowAddress address = LocalPage{"index.html"};
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool focused = true;
    // Run at the start of every document of the window's top frame, before the page's scripts.
    std::vector<std::string> init_scripts;
};

enum class WindowEventKind { Focused, Unfocused, CloseRequested, Destroyed };

class Window {
public:
    Window() = default;
    explicit Window(std::shared_ptr<WindowState> state) : m_state(std::move(state)) {}

    const std::string& label() const;
    bool alive() const;
    explicit operator bool() const { return m_state != nullptr; }

    // Runs `fn` with the window's GTK window and web view on the GUI thread.
    base::Result<void> run(std::function<void(GtkWindow*, WebKitWebView*)> fn) const;

    // The address the web view shows at this moment; nothing when it shows none or is gone.
    // While a navigation that failed loads its error page, this names the failed target though
    // the previous document still runs: judge a page's requests by committed_address() instead.
    std::optional<std::string> current_url() const;
    // The address that the document now in the top frame was committed with; nothing before the
    // first commit, after its web process ended, or once the window is gone.
    std::optional<url::Url> committed_address() const;

    base::Result<void> show() const;
    base::Result<void> close() const;
    base::Result<void> focus() const;
    base::Result<void> set_inner_size(double width, double height) const;
    base::Result<void> set_fullscreen(bool fullscreen) const;
    base::Result<void> maximize() const;
    base::Result<void> unmaximize() const;
    base::Result<void> center() const;
    base::Result<void> set_decorations(bool decorated) const;
    base::Result<void> navigate(const std::string& address) const;

    // Registers a listener of the window's events; it runs on the GUI thread.
    void on_event(std::function<void(WindowEventKind)> listener) const;

    // GUI thread only: the widgets, or null once the window is gone.
    GtkWindow* gtk_window() const;
    WebKitWebView* web_view() const;

    friend bool operator==(const Window& a, const Window& b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<WindowState> m_state;
};

} // namespace webshell
