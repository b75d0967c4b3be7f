/*
 * Routes page calls to the built-in modules and holds the helpers those modules share. `dispatch`
 * splits a command name into module and command, finds the module among the registered ones and
 * runs the matching row of its table. `ResourceTable` and `PageListeners` keep per-application
 * state under numeric ids that pages pass back later. The functions at the end expose the module
 * list, and which of its commands are granted, to the rest of the program.
 */
#include "core.hpp"

#include <algorithm>
#include <array>

#include "webshell/gui.hpp"

namespace webshell::core {

namespace {

// Keep the count equal to the number of entries: a larger one would leave null pointers, which
// `core_module_commands` dereferences.
constexpr std::array<const CoreModule*, 9> ALL{&APP, &EVENT, &IMAGE, &MENU, &PATH, &RESOURCES, &TRAY, &WEBVIEW, &WINDOW};

std::string with_value(std::string_view pattern, std::string_view value)
{
    std::string text(pattern);
    if (auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

} // namespace

// An absent or null label means the calling window, which may have closed in the meantime and is
// therefore checked. A label that is given is looked up by name, with no fallback to the caller.
Read<Window> target_window(const Invocation& call)
{
    ArgReader args(call);
    auto label = args.optional_text("label");
    if (!label)
        return tl::unexpected(label.error());
    if (!*label) {
        if (!call.window().alive())
            return tl::unexpected(std::string("window not found"));
        return call.window();
    }
    auto named = call.app().window(**label);
    if (!named)
        return tl::unexpected("window not found: " + **label);
    return *named;
}

// Converts logical to physical pixels: the point 10, 20 at scale 2 becomes 20, 40.
Json physical_point(int x, int y, int scale)
{
    return Json{{"x", x * scale}, {"y", y * scale}};
}

Json physical_size(int width, int height, int scale)
{
    return Json{{"width", width * scale}, {"height", height * scale}};
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource)
{
    std::uint32_t id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

// Searches by address, in time linear in the number of resources; 0 is the answer when the table
// does not hold the resource.
std::uint32_t ResourceTable::id_of(const Resource* resource) const
{
    for (const auto& [id, held] : m_resources) {
        if (held.get() == resource)
            return id;
    }
    return 0;
}

// Drops only the table's share of the resource, which lives on while other shared pointers hold
// it. Closing the same id twice fails the second time.
Read<void> ResourceTable::close(std::uint32_t id)
{
    if (m_resources.erase(id) == 0)
        return tl::unexpected(invalid(id));
    return {};
}

std::string ResourceTable::invalid(std::uint32_t id)
{
    return "resource id " + std::to_string(id) + " is invalid";
}

ResourceTable& resources(App& app)
{
    app.manage_new<ResourceTable>();
    return *app.state<ResourceTable>();
}

Read<std::uint32_t> resource_id(const ArgReader& args, std::string_view key)
{
    // The bounds make the narrowing cast below lossless; 4294967296 is refused here and does not
    // wrap to 0.
    auto id = args.whole_in(key, 0, UINT32_MAX);
    if (!id)
        return tl::unexpected(id.error());
    return static_cast<std::uint32_t>(*id);
}

// Only the first call has an effect, so callers may repeat it before each use; a different
// `before` passed later is ignored. The registered listener captures `this`, so the object must
// stay in place for as long as the app can raise events.
void PageListeners::hook(App& app, App::AppEventListener before)
{
    if (m_hooked)
        return;
    m_hooked = true;
    app.on_app_event([this, before = std::move(before)](std::string_view event, const Json& payload) {
        // Runs before the clean-up, so `before` still finds the entries of the window that the
        // event is about.
        if (before)
            before(event, payload);
        // A newly committed page has lost the script that registered the old listeners, so its
        // window's entries go just as they do for a destroyed window.
        if (event == "window-destroyed" || event == "page-committed") {
            std::string label = payload.value("label", "");
            std::erase_if(m_entries, [&](const auto& entry) { return entry.second.label == label; });
        }
    });
}

CommandResult PageListeners::add(const Invocation& call, const std::string& event)
{
    std::uint32_t id = m_next++;
    m_entries.emplace(id, Entry{call.window().label(), event});
    return id;
}

CommandResult PageListeners::remove(const Invocation& call)
{
    auto id = resource_id(ArgReader(call), "id");
    if (!id)
        return command_error(id.error());
    auto it = m_entries.find(*id);
    // A listener of another window gets the same answer as an unknown id, so a page can remove
    // only its own window's entries.
    if (it == m_entries.end() || it->second.label != call.window().label())
        return command_error("listener id " + std::to_string(*id) + " is invalid");
    m_entries.erase(it);
    return nullptr;
}

// Returns a set so that a window with several listeners for one event appears once and is sent the
// event once.
std::set<std::string> PageListeners::listening(std::string_view event) const
{
    std::set<std::string> labels;
    for (const auto& [id, entry] : m_entries) {
        if (entry.event == event)
            labels.insert(entry.label);
    }
    return labels;
}

CommandResult not_supported(Invocation& call)
{
    return command_error(call.command() + ": not supported on this platform");
}

// The command must start with "plugin:", which is cut off unchecked. For "plugin:app|version" the
// module is "app" and the command "version".
void dispatch(std::span<const CoreModule* const> registered, Invocation&& call)
{
    std::string_view name = call.command();
    name.remove_prefix(std::string_view("plugin:").size());
    std::string_view module = name.substr(0, name.find('|'));
    auto found = std::find_if(registered.begin(), registered.end(),
                              [&](const CoreModule* entry) { return entry->name == module; });
    if (found == registered.end()) {
        call.answer(command_error(with_value("plugin {} not found", module)));
        return;
    }
    // Without a "|" the module takes up the whole name, and adding 1 would pass its end, where
    // `substr` throws; `min` turns that into an empty command.
    std::string command(name.substr(std::min(name.size(), module.size() + 1)));
    std::string full = call.command();
    // `run_command` moves the call only on the async path, which returns true, so after false the
    // call is intact and can still be answered.
    if (!run_command((*found)->commands, command, std::move(call)))
        call.answer(command_error(with_value("Command {} not found", full)));
}

} // namespace webshell::core

namespace webshell {

std::span<const CoreModule* const> core_modules()
{
    return core::ALL;
}

// A selection from `ALL` in its own order, without `TRAY`. `dispatch` sees only the modules in the
// span it is given, so one left out of that span is answered as not found.
std::vector<const CoreModule*> core_plugins()
{
    return {&core::PATH, &core::EVENT, &core::WINDOW, &core::WEBVIEW, &core::APP, &core::RESOURCES, &core::IMAGE, &core::MENU};
}

// Rows that are not granted are listed too, marked false, so the reader can tell a withheld
// command from an unknown one.
std::vector<acl::ModuleCommands> core_module_commands()
{
    std::vector<acl::ModuleCommands> modules;
    for (const CoreModule* module : core::ALL) {
        acl::ModuleCommands entry{module->name, {}};
        for (const Command& row : module->commands)
            entry.commands.push_back(acl::CoreCommand{row.name, row.grant == Grant::Granted});
        modules.push_back(std::move(entry));
    }
    return modules;
}

} // namespace webshell
