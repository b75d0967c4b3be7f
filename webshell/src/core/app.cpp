// The app module: the application's identity as the manifest gives it, the framework's version,
// and listeners of the application's events (a window made or gone), which reach the listening
// page as the event "webshell://app-event/<name>".

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core.hpp"

namespace webshell::core {

namespace {

constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";
constexpr std::array<std::string_view, 2> APP_EVENTS{"window-created", "window-destroyed"};

// The pages' listeners of application events; each event reaches the windows that listen to it
// as "webshell://app-event/<name>".
struct AppListeners : PageListeners {};

AppListeners& listeners(App& app)
{
    app.manage_new<AppListeners>();
    AppListeners& held = *app.state<AppListeners>();
    held.hook(app, [&app, &held](std::string_view event, const Json& payload) {
        for (const std::string& label : held.listening(event)) {
            if (auto window = app.window(label))
                app.emit_to(*window, "webshell://app-event/" + std::string(event), payload);
        }
    });
    return held;
}

CommandResult name(Invocation& call)
{
    return call.app().manifest().config.product_name;
}

CommandResult version(Invocation& call)
{
    return call.app().manifest().config.version;
}

CommandResult identifier(Invocation& call)
{
    return call.app().manifest().config.identifier;
}

CommandResult framework_version(Invocation&)
{
    return std::string(FRAMEWORK_VERSION);
}

// How the program was packaged, as far as it can tell: an AppImage names itself in APPIMAGE.
CommandResult bundle_type(Invocation&)
{
    if (const char* image = std::getenv("APPIMAGE"); image && *image)
        return "appimage";
    return nullptr;
}

CommandResult supports_multiple_windows(Invocation&)
{
    return true;
}

CommandResult register_listener(Invocation& call)
{
    ArgReader args(call);
    auto event = args.text("event");
    if (!event)
        return command_error(event.error());
    if (std::find(APP_EVENTS.begin(), APP_EVENTS.end(), *event) == APP_EVENTS.end())
        return command_error("unknown application event `" + *event +
                             "`: expected window-created or window-destroyed");
    return listeners(call.app()).add(call, *event);
}

CommandResult remove_listener(Invocation& call)
{
    return listeners(call.app()).remove(call);
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"name", SyncCommand{name}},
    {"version", SyncCommand{version}},
    {"identifier", SyncCommand{identifier}},
    {"framework_version", SyncCommand{framework_version}},
    {"bundle_type", SyncCommand{bundle_type}},
    {"supports_multiple_windows", SyncCommand{supports_multiple_windows}},
    {"register_listener", SyncCommand{register_listener}},
    {"remove_listener", SyncCommand{remove_listener}},
    // Showing or hiding the application, its theme, dock and data stores stay with native code.
    not_granted("show"),
    not_granted("hide"),
    not_granted("default_window_icon"),
    not_granted("set_theme"),
    not_granted("set_dock_visibility"),
    not_granted("data_store_identifiers"),
    not_granted("remove_data_store"),
});

} // namespace

const CoreModule APP{"app", COMMANDS};

} // namespace webshell::core
