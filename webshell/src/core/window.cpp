// The window module: what a window is at the moment of the call, read from GTK and GDK. Every
// query takes an optional `label` (the calling window when absent). Positions and sizes are in
// physical pixels, with the scale factor beside them. The only operation that changes a window
// is the framework's maximize toggle, on the calling window.

#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

// A query of the GTK window that the call names.
template <class Read>
CommandResult query(Invocation& call, Read read)
{
    // `read` is captured by reference, so it has to run before this function returns. The web view
    // is dropped because the queries in this module need only the GTK window.
    return query_window(call, [&](GtkWindow* window, WebKitWebView*) { return read(window); });
}

int scale_of(GtkWindow* window)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// A window that is not realized has no GDK window yet. It then counts as having no state flags, so
// each has_state query answers false instead of failing.
GdkWindowState state_of(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The client area's origin on the screen, and the frame's rectangle (the client area itself when
// the window manager draws no frame), in logical pixels.
GdkRectangle client_rect(GtkWindow* window)
{
    GdkRectangle rect{0, 0, 0, 0};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) {
        // Before the window is realized there is only GTK's own idea of its place and size to go
        // by.
        gtk_window_get_position(window, &rect.x, &rect.y);
        gtk_window_get_size(window, &rect.width, &rect.height);
        return rect;
    }
    // The origin is in screen coordinates, whereas the width and height belong to the GDK window
    // itself; together they make up the client rectangle.
    gdk_window_get_origin(gdk, &rect.x, &rect.y);
    rect.width = gdk_window_get_width(gdk);
    rect.height = gdk_window_get_height(gdk);
    return rect;
}

GdkRectangle frame_rect(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Without a GDK window there are no frame extents to ask for, so the inner and outer queries
    // give the same answer.
    if (!gdk)
        return client_rect(window);
    GdkRectangle rect;
    gdk_window_get_frame_extents(gdk, &rect);
    return rect;
}

// Describes a monitor for the page, or gives JSON null for no monitor, so callers can pass on a
// null pointer from GDK unchecked. GDK reports geometry and work area in logical pixels, and both
// are converted with this monitor's own scale factor, not that of the window that was asked about.
Json monitor_json(GdkMonitor* monitor)
{
    if (!monitor)
        return nullptr;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    // The work area is the part of the monitor left over by panels and docks, so it can be smaller
    // than the geometry and start at another point.
    gdk_monitor_get_workarea(monitor, &work);
    // The model may be null, and the name is then JSON null; a null pointer must not reach the
    // string constructor.
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", physical_point(geometry.x, geometry.y, scale)},
                {"size", physical_size(geometry.width, geometry.height, scale)},
                {"workArea",
                 {{"position", physical_point(work.x, work.y, scale)}, {"size", physical_size(work.width, work.height, scale)}}},
                {"scaleFactor", scale}};
}

GdkDisplay* display_of(GtkWindow* window)
{
    return gtk_widget_get_display(GTK_WIDGET(window));
}

// The primary monitor, or the first one when none is marked primary (as under a bare X server).
GdkMonitor* primary(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // With no monitor at all this is still null, which monitor_json turns into JSON null.
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The flag is a template argument, so each state gets a plain function of its own that fits into
// COMMANDS like the handwritten ones. GDK keeps the flags as reported by the window system, so a
// change just requested may not show yet.
template <GdkWindowState Flag>
CommandResult has_state(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return (state_of(window) & Flag) != 0; });
}

// Takes no `label` and does not go through query(): the answer covers the application's windows,
// not one of them.
CommandResult get_all_windows(Invocation& call)
{
    Json labels = Json::array();
    for (const Window& window : call.app().windows())
        labels.push_back(window.label());
    return labels;
}

CommandResult scale_factor(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return scale_of(window); });
}

CommandResult inner_position(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkRectangle rect = client_rect(window);
        return physical_point(rect.x, rect.y, scale_of(window));
    });
}

// Uses the frame's corner, so it differs from inner_position by the left border and the title bar
// where the window manager draws them.
CommandResult outer_position(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkRectangle rect = frame_rect(window);
        return physical_point(rect.x, rect.y, scale_of(window));
    });
}

CommandResult inner_size(Invocation& call)
{
    // The size GDK was last told by the X server; no round trip to it, unlike the position.
    return query(call, [](GtkWindow* window) -> CommandResult {
        // Going through client_rect would give the same numbers but add its request for the
        // origin, which a size does not need.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        int width = 0, height = 0;
        if (gdk) {
            width = gdk_window_get_width(gdk);
            height = gdk_window_get_height(gdk);
        } else {
            gtk_window_get_size(window, &width, &height);
        }
        return physical_size(width, height, scale_of(window));
    });
}

CommandResult outer_size(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkRectangle rect = frame_rect(window);
        return physical_size(rect.width, rect.height, scale_of(window));
    });
}

CommandResult is_focused(Invocation& call)
{
    // GTK answers with gboolean, which is an int. The comparison makes it a bool, so the page gets
    // true or false and not a number; the queries below do the same.
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_window_is_active(window) != FALSE; });
}

CommandResult is_decorated(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_window_get_decorated(window) != FALSE; });
}

CommandResult is_resizable(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_window_get_resizable(window) != FALSE; });
}

// GTK has no separate switch: a window that can be resized can be maximized.
CommandResult is_maximizable(Invocation& call)
{
    // Sharing the answer also keeps it in step with internal_toggle_maximize, which does nothing
    // on a window that cannot be resized.
    return is_resizable(call);
}

// GTK has no property for this, so the answer is derived from the type hint: a normal window
// counts as minimizable, while dialogs, utility windows and other types do not.
CommandResult is_minimizable(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        return gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    });
}

CommandResult is_closable(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_window_get_deletable(window) != FALSE; });
}

CommandResult is_visible(Invocation& call)
{
    // This is GTK's shown or hidden flag. It does not tell whether the user can see the window:
    // one that is covered by others or minimized still counts as visible.
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_widget_is_visible(GTK_WIDGET(window)) != FALSE; });
}

CommandResult is_enabled(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult { return gtk_widget_is_sensitive(GTK_WIDGET(window)) != FALSE; });
}

CommandResult title(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        // A window without a title gives null here, and building a std::string from null is
        // undefined, so the page gets an empty string.
        const char* text = gtk_window_get_title(window);
        return std::string(text ? text : "");
    });
}

// Dark when the application asks for the dark variant or when the theme's name says so:
// "Adwaita-dark" gives "dark" even with the preference off, and plain "Adwaita" then gives
// "light".
CommandResult theme(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        // g_object_get writes through untyped pointers, so the variables must be exactly gboolean
        // and gchar*, and the list must end with a null pointer. The theme name comes back as a
        // copy that belongs to the caller, hence the g_free after it has been copied into the
        // string.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        std::string theme_name = name ? name : "";
        g_free(name);
        bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
        return dark ? "dark" : "light";
    });
}

CommandResult current_monitor(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // A window that is not realized is on no monitor yet; the page gets null, not an error.
        if (!gdk)
            return nullptr;
        // For a window that spans several monitors, GDK picks the one that holds the largest part
        // of it.
        return monitor_json(gdk_display_get_monitor_at_window(display_of(window), gdk));
    });
}

CommandResult primary_monitor(Invocation& call)
{
    // The window serves only to find the display; where it stands makes no difference to the
    // answer.
    return query(call, [](GtkWindow* window) -> CommandResult { return monitor_json(primary(display_of(window))); });
}

CommandResult available_monitors(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkDisplay* display = display_of(window);
        Json monitors = Json::array();
        // The array keeps GDK's own order of monitors and is empty when there are none.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return monitors;
    });
}

// Finds the monitor that contains a point given in physical pixels. Both coordinates are read
// before the window is looked up, so a bad number is reported first, and they are copied into the
// lambda as plain values. The first match in GDK's order wins; a point outside every monitor gives
// null.
CommandResult monitor_from_point(Invocation& call)
{
    ArgReader args(call);
    auto x = args.number("x");
    if (!x)
        return command_error(x.error());
    auto y = args.number("y");
    if (!y)
        return command_error(y.error());
    return query(call, [x = *x, y = *y](GtkWindow* window) -> CommandResult {
        GdkDisplay* display = display_of(window);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            int scale = gdk_monitor_get_scale_factor(monitor);
            // Geometry is in logical pixels and is scaled up to compare with the point. The right
            // and bottom edges are excluded, so neighbours do not both claim a border: a monitor
            // at x 1920, 1920 wide, with scale 2 covers 3840 up to but not including 7680.
            double left = area.x * scale, top = area.y * scale;
            if (x >= left && x < left + area.width * scale && y >= top && y < top + area.height * scale)
                return monitor_json(monitor);
        }
        return nullptr;
    });
}

CommandResult cursor_position(Invocation& call)
{
    return query(call, [](GtkWindow* window) -> CommandResult {
        GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
        // A display may have no seat, and a seat may have no pointer; both end in the same error.
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return command_error("no pointer device");
        int x = 0, y = 0;
        // The position is relative to the screen, not to the window. The window only supplies the
        // display and the scale factor for the conversion.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return physical_point(x, y, scale_of(window));
    });
}

// The toggle acts on the calling window only.
CommandResult internal_toggle_maximize(Invocation& call)
{
    GtkWindow* gtk = call.window().gtk_window();
    if (!gtk)
        return command_error("window not found");
    // A window of fixed size is left as it is, and the call still succeeds, so the page sees no
    // error.
    if (!gtk_window_get_resizable(gtk))
        return nullptr;
    // Maximizing is a request to the window manager, which may carry it out later or refuse it. An
    // is_maximized query right after this call can therefore still give the old state.
    if (gtk_window_is_maximized(gtk))
        gtk_window_unmaximize(gtk);
    else
        gtk_window_maximize(gtk);
    return nullptr;
}

// Maps the names that pages call to their functions. The state queries are instances of has_state,
// one for each flag. A name listed with not_granted has no function in this file; to open one to
// pages, replace its entry rather than add a second one with the same name.
constexpr auto COMMANDS = std::to_array<Command>({
    {"get_all_windows", SyncCommand{get_all_windows}},
    {"scale_factor", SyncCommand{scale_factor}},
    {"inner_position", SyncCommand{inner_position}},
    {"outer_position", SyncCommand{outer_position}},
    {"inner_size", SyncCommand{inner_size}},
    {"outer_size", SyncCommand{outer_size}},
    {"is_fullscreen", SyncCommand{has_state<GDK_WINDOW_STATE_FULLSCREEN>}},
    {"is_minimized", SyncCommand{has_state<GDK_WINDOW_STATE_ICONIFIED>}},
    {"is_maximized", SyncCommand{has_state<GDK_WINDOW_STATE_MAXIMIZED>}},
    {"is_focused", SyncCommand{is_focused}},
    {"is_decorated", SyncCommand{is_decorated}},
    {"is_resizable", SyncCommand{is_resizable}},
    {"is_maximizable", SyncCommand{is_maximizable}},
    {"is_minimizable", SyncCommand{is_minimizable}},
    {"is_closable", SyncCommand{is_closable}},
    {"is_visible", SyncCommand{is_visible}},
    {"is_enabled", SyncCommand{is_enabled}},
    {"is_always_on_top", SyncCommand{has_state<GDK_WINDOW_STATE_ABOVE>}},
    {"title", SyncCommand{title}},
    {"theme", SyncCommand{theme}},
    {"current_monitor", SyncCommand{current_monitor}},
    {"primary_monitor", SyncCommand{primary_monitor}},
    {"available_monitors", SyncCommand{available_monitors}},
    {"monitor_from_point", SyncCommand{monitor_from_point}},
    {"cursor_position", SyncCommand{cursor_position}},
    {"activity_name", SyncCommand{not_supported}},
    {"scene_identifier", SyncCommand{not_supported}},
    {"internal_toggle_maximize", SyncCommand{internal_toggle_maximize}},
    // Every command that changes a window stays with native code (the program's own commands).
    not_granted("create"),
    not_granted("close"),
    not_granted("destroy"),
    not_granted("show"),
    not_granted("hide"),
    not_granted("center"),
    not_granted("set_position"),
    not_granted("set_size"),
    not_granted("set_min_size"),
    not_granted("set_max_size"),
    not_granted("set_size_constraints"),
    not_granted("maximize"),
    not_granted("unmaximize"),
    not_granted("toggle_maximize"),
    not_granted("minimize"),
    not_granted("unminimize"),
    not_granted("set_focus"),
    not_granted("set_focusable"),
    not_granted("start_dragging"),
    not_granted("start_resize_dragging"),
    not_granted("set_title"),
    not_granted("request_user_attention"),
    not_granted("set_resizable"),
    not_granted("set_maximizable"),
    not_granted("set_minimizable"),
    not_granted("set_closable"),
    not_granted("set_enabled"),
    not_granted("set_decorations"),
    not_granted("set_shadow"),
    not_granted("set_effects"),
    not_granted("set_always_on_top"),
    not_granted("set_always_on_bottom"),
    not_granted("set_visible_on_all_workspaces"),
    not_granted("set_content_protected"),
    not_granted("set_fullscreen"),
    not_granted("set_simple_fullscreen"),
    not_granted("set_skip_taskbar"),
    not_granted("set_cursor_grab"),
    not_granted("set_cursor_visible"),
    not_granted("set_cursor_icon"),
    not_granted("set_cursor_position"),
    not_granted("set_ignore_cursor_events"),
    not_granted("set_icon"),
    not_granted("set_progress_bar"),
    not_granted("set_badge_count"),
    not_granted("set_badge_label"),
    not_granted("set_overlay_icon"),
    not_granted("set_theme"),
    not_granted("set_background_color"),
    not_granted("set_title_bar_style"),
});

} // namespace

const CoreModule WINDOW{"window", COMMANDS};

} // namespace webshell::core
