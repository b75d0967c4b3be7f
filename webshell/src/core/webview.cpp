// The webview module: each window has one web view, which shares the window's label. Pages list
// web views and read their place and size in their window (physical pixels); the only operation
// that changes one is the framework's developer-tools toggle, on the calling page's own view.

#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

CommandResult get_all_webviews(Invocation& call)
{
    Json views = Json::array();
    for (const Window& window : call.app().windows())
        views.push_back(Json{{"label", window.label()}, {"windowLabel", window.label()}});
    return views;
}

CommandResult webview_position(Invocation& call)
{
    return query_window(call, [](GtkWindow* window, WebKitWebView* view) -> CommandResult {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), 0, 0, &x, &y);
        return physical_point(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(view)));
    });
}

CommandResult webview_size(Invocation& call)
{
    return query_window(call, [](GtkWindow*, WebKitWebView* view) -> CommandResult {
        GtkWidget* widget = GTK_WIDGET(view);
        return physical_size(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                             gtk_widget_get_scale_factor(widget));
    });
}

CommandResult internal_toggle_devtools(Invocation& call)
{
    WebKitWebView* view = call.window().web_view();
    if (!view)
        return command_error("webview not found");
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return nullptr;
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"get_all_webviews", SyncCommand{get_all_webviews}},
    {"webview_position", SyncCommand{webview_position}},
    {"webview_size", SyncCommand{webview_size}},
    {"internal_toggle_devtools", SyncCommand{internal_toggle_devtools}},
    // Everything else that changes a web view stays with native code.
    not_granted("create_webview"),
    not_granted("create_webview_window"),
    not_granted("webview_close"),
    not_granted("set_webview_position"),
    not_granted("set_webview_size"),
    not_granted("set_webview_auto_resize"),
    not_granted("set_webview_focus"),
    not_granted("set_webview_zoom"),
    not_granted("webview_show"),
    not_granted("webview_hide"),
    not_granted("print"),
    not_granted("reparent"),
    not_granted("set_webview_background_color"),
    not_granted("clear_all_browsing_data"),
});

} // namespace

const CoreModule WEBVIEW{"webview", COMMANDS};

} // namespace webshell::core
