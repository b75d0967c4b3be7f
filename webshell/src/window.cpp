#include "webshell/window.hpp"

#include <cmath>

#include "webshell/gui.hpp"
#include "window_state.hpp"

namespace webshell {

namespace {

const std::string EMPTY;

base::Result<void> gone()
{
    return base::fail("window not found");
}

int to_pixels(double logical)
{
    return static_cast<int>(std::lround(logical));
}

// The inner size of the last resize request, kept on the GtkWindow until a centering uses it.
constexpr const char* PENDING_WIDTH_KEY = "webshell-pending-width";
constexpr const char* PENDING_HEIGHT_KEY = "webshell-pending-height";

} // namespace

const std::string& Window::label() const
{
    return m_state ? m_state->label : EMPTY;
}

bool Window::alive() const
{
    return m_state && m_state->alive.load();
}

base::Result<void> Window::run(std::function<void(GtkWindow*, WebKitWebView*)> fn) const
{
    if (!m_state)
        return gone();
    auto done = call_on_gui([state = m_state, fn = std::move(fn)]() -> bool {
        if (!state->alive.load() || !state->window)
            return false;
        fn(GTK_WINDOW(state->window), state->view);
        return true;
    });
    if (!done || !*done)
        return gone();
    return {};
}

std::optional<std::string> Window::current_url() const
{
    if (!m_state)
        return std::nullopt;
    auto address = call_on_gui([state = m_state]() -> std::optional<std::string> {
        if (!state->alive.load() || !state->view)
            return std::nullopt;
        const char* uri = webkit_web_view_get_uri(state->view);
        if (!uri)
            return std::nullopt;
        return std::string(uri);
    });
    if (!address)
        return std::nullopt;
    return *address;
}

std::optional<url::Url> Window::committed_address() const
{
    if (!m_state)
        return std::nullopt;
    auto address = call_on_gui([state = m_state]() -> std::optional<url::Url> {
        if (!state->alive.load())
            return std::nullopt;
        return state->shown.committed;
    });
    if (!address)
        return std::nullopt;
    return *address;
}

base::Result<void> Window::show() const
{
    return run([](GtkWindow* window, WebKitWebView*) { gtk_widget_show(GTK_WIDGET(window)); });
}

base::Result<void> Window::close() const
{
    // Like a click on the close button: the window goes through its delete-event.
    return run([](GtkWindow* window, WebKitWebView*) { gtk_window_close(window); });
}

base::Result<void> Window::focus() const
{
    return run([](GtkWindow* window, WebKitWebView* view) {
        gtk_window_present(window);
        if (view)
            gtk_widget_grab_focus(GTK_WIDGET(view));
    });
}

base::Result<void> Window::set_inner_size(double width, double height) const
{
    return run([width, height](GtkWindow* window, WebKitWebView*) {
        const int pixels_wide = to_pixels(width);
        const int pixels_high = to_pixels(height);
        gtk_window_resize(window, pixels_wide, pixels_high);
        // The window reaches this size only when the window manager has answered; a centering
        // asked for meanwhile must place the new size, not the old one.
        g_object_set_data(G_OBJECT(window), PENDING_WIDTH_KEY, GINT_TO_POINTER(pixels_wide));
        g_object_set_data(G_OBJECT(window), PENDING_HEIGHT_KEY, GINT_TO_POINTER(pixels_high));
    });
}

base::Result<void> Window::set_fullscreen(bool fullscreen) const
{
    return run([fullscreen](GtkWindow* window, WebKitWebView*) {
        if (fullscreen)
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
    });
}

base::Result<void> Window::maximize() const
{
    return run([](GtkWindow* window, WebKitWebView*) { gtk_window_maximize(window); });
}

base::Result<void> Window::unmaximize() const
{
    return run([](GtkWindow* window, WebKitWebView*) { gtk_window_unmaximize(window); });
}

base::Result<void> Window::center() const
{
    return run([](GtkWindow* window, WebKitWebView*) {
        GtkWidget* widget = GTK_WIDGET(window);
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = GPOINTER_TO_INT(g_object_steal_data(G_OBJECT(window), PENDING_WIDTH_KEY));
        int height = GPOINTER_TO_INT(g_object_steal_data(G_OBJECT(window), PENDING_HEIGHT_KEY));
        if (width <= 0 || height <= 0)
            gtk_window_get_size(window, &width, &height);
        gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
}

base::Result<void> Window::set_decorations(bool decorated) const
{
    return run([decorated](GtkWindow* window, WebKitWebView*) { gtk_window_set_decorated(window, decorated); });
}

base::Result<void> Window::navigate(const std::string& address) const
{
    return run([address](GtkWindow*, WebKitWebView* view) { webkit_web_view_load_uri(view, address.c_str()); });
}

void Window::on_event(std::function<void(WindowEventKind)> listener) const
{
    if (!m_state)
        return;
    call_on_gui([state = m_state, listener = std::move(listener)]() mutable {
        state->listeners.push_back(std::move(listener));
        return true;
    });
}

GtkWindow* Window::gtk_window() const
{
    return m_state && m_state->alive.load() && m_state->window ? GTK_WINDOW(m_state->window) : nullptr;
}

WebKitWebView* Window::web_view() const
{
    return m_state && m_state->alive.load() ? m_state->view : nullptr;
}

} // namespace webshell
