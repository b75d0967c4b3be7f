// The event module: events that pages send each other. A page's listeners are held here, by
// window label and event name, so that an event emitted by one window's page reaches the
// listeners of every other window (emit) or of the windows with one label (emit_to). Events that
// native code emits (App::emit) still reach every page.

#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

struct EventListeners : PageListeners {};

EventListeners& listeners(App& app)
{
    app.manage_new<EventListeners>();
    EventListeners& held = *app.state<EventListeners>();
    held.hook(app);
    return held;
}

// Event names are made of letters, digits, "-", "/", ":" and "_".
Read<std::string> event_name(const ArgReader& args)
{
    auto name = args.text("event");
    if (!name)
        return name;
    bool valid = !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
    if (!valid)
        return tl::unexpected("invalid event name `" + *name +
                              "`: only letters, digits and the characters - / : _ are allowed");
    return name;
}

// Delivers to every window whose label passes `wanted` and that listens to `event`.
template <class Wanted>
void deliver(App& app, const std::string& event, const Json& payload, Wanted wanted)
{
    std::set<std::string> labels = listeners(app).listening(event);
    std::erase_if(labels, [&](const std::string& label) { return !wanted(label); });
    for (const std::string& label : labels) {
        if (auto window = app.window(label))
            app.emit_to(*window, event, payload);
    }
}

Json payload_of(const ArgReader& args)
{
    auto value = args.optional_value("payload");
    return value && *value ? **value : Json(nullptr);
}

CommandResult emit(Invocation& call)
{
    ArgReader args(call);
    auto event = event_name(args);
    if (!event)
        return command_error(event.error());
    deliver(call.app(), *event, payload_of(args), [](const std::string&) { return true; });
    return nullptr;
}

CommandResult emit_to(Invocation& call)
{
    ArgReader args(call);
    auto target = args.text("target");
    if (!target)
        return command_error(target.error());
    auto event = event_name(args);
    if (!event)
        return command_error(event.error());
    deliver(call.app(), *event, payload_of(args), [&](const std::string& label) { return label == *target; });
    return nullptr;
}

CommandResult listen(Invocation& call)
{
    auto event = event_name(ArgReader(call));
    if (!event)
        return command_error(event.error());
    return listeners(call.app()).add(call, *event);
}

CommandResult unlisten(Invocation& call)
{
    return listeners(call.app()).remove(call);
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"emit", SyncCommand{emit}},
    {"emit_to", SyncCommand{emit_to}},
    {"listen", SyncCommand{listen}},
    {"unlisten", SyncCommand{unlisten}},
});

} // namespace

const CoreModule EVENT{"event", COMMANDS};

} // namespace webshell::core
