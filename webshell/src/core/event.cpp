// The event module: events that pages send each other. A page's listeners are held here, by
// window label and event name, so that an event emitted by one window's page reaches the
// listeners of every other window (emit) or of the windows with one label (emit_to). Events that
// native code emits (App::emit) still reach every page.

#include <array>
#include <set>

#include "core.hpp"

namespace webshell::core {

namespace {

struct EventListeners {
    struct Entry {
        std::string label;
        std::string event;
    };
    std::map<std::uint32_t, Entry> entries;
    std::uint32_t next = 1;
    bool hooked = false;
};

EventListeners& listeners(App& app)
{
    app.manage_new<EventListeners>();
    EventListeners& held = *app.state<EventListeners>();
    if (!held.hooked) {
        held.hooked = true;
        // Listeners belong to the document that registered them: a window that is gone or shows a
        // new document takes them with it, so that no other page hears what was meant for them.
        app.on_app_event([&held](std::string_view event, const Json& payload) {
            if (event != "window-destroyed" && event != "page-committed")
                return;
            std::string label = payload.value("label", "");
            std::erase_if(held.entries, [&](const auto& entry) { return entry.second.label == label; });
        });
    }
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
    std::set<std::string> labels;
    for (const auto& [id, entry] : listeners(app).entries) {
        if (entry.event == event && wanted(entry.label))
            labels.insert(entry.label);
    }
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
    ArgReader args(call);
    auto event = event_name(args);
    if (!event)
        return command_error(event.error());
    EventListeners& held = listeners(call.app());
    std::uint32_t id = held.next++;
    held.entries.emplace(id, EventListeners::Entry{call.window().label(), *event});
    return id;
}

CommandResult unlisten(Invocation& call)
{
    ArgReader args(call);
    auto id = resource_id(args, "id");
    if (!id)
        return command_error(id.error());
    EventListeners& held = listeners(call.app());
    auto it = held.entries.find(*id);
    // A page removes only its own window's listeners.
    if (it == held.entries.end() || it->second.label != call.window().label())
        return command_error("listener id " + std::to_string(*id) + " is invalid");
    held.entries.erase(it);
    return nullptr;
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
