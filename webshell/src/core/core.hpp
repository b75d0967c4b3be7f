#pragma once

// What the core modules share: the calling or named window, the resource table, JSON forms of
// geometry, and the modules' tables.

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "webshell/app.hpp"
#include "webshell/args.hpp"
#include "webshell/core_modules.hpp"

namespace webshell::core {

extern const CoreModule APP;
extern const CoreModule EVENT;
extern const CoreModule IMAGE;
extern const CoreModule MENU;
extern const CoreModule PATH;
extern const CoreModule RESOURCES;
extern const CoreModule TRAY;
extern const CoreModule WEBVIEW;
extern const CoreModule WINDOW;

template <class T>
using Read = ArgReader::Read<T>;

// The window that the optional argument `label` names, else the calling window; GUI thread.
Read<Window> target_window(const Invocation& call);

// A query of the window that the call names: `read` gets its GTK window and web view.
template <class Query>
CommandResult query_window(const Invocation& call, Query read)
{
    auto target = target_window(call);
    if (!target)
        return command_error(target.error());
    GtkWindow* window = target->gtk_window();
    WebKitWebView* view = target->web_view();
    if (!window || !view)
        return command_error("window not found");
    return read(window, view);
}

// {"x", "y"} and {"width", "height"} in physical pixels (logical pixels times the scale factor).
Json physical_point(int x, int y, int scale);
Json physical_size(int width, int height, int scale);

// A framework resource that pages hold by its id: an image, a menu or a menu item.
struct Resource {
    virtual ~Resource() = default;
};

// The process's resources by id. Ids start at 1 and are never reused. GUI thread only.
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // The resource of that id and type, or the error "resource id {} is invalid".
    template <class T>
    Read<std::shared_ptr<T>> get(std::uint32_t id) const
    {
        auto it = m_resources.find(id);
        auto typed = it == m_resources.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
        if (!typed)
            return tl::unexpected(invalid(id));
        return typed;
    }
    // The id of a resource already in the table, or 0.
    std::uint32_t id_of(const Resource* resource) const;
    Read<void> close(std::uint32_t id);

private:
    static std::string invalid(std::uint32_t id);
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_resources;
    std::uint32_t m_next = 1;
};

ResourceTable& resources(App& app);

// Reads a resource id argument.
Read<std::uint32_t> resource_id(const ArgReader& args, std::string_view key);

// Listeners that pages register by id, each for one window (by label) and one event name. They
// belong to the document that registered them: once `hook` has run, a window that is gone or shows
// a new document drops them. GUI thread only.
class PageListeners {
public:
    // Hooks the application's events (once); `before` sees each event before any listeners are
    // dropped for it.
    void hook(App& app, App::AppEventListener before = {});
    // The `listen` command of a module: a listener of `event` for the calling window; its id.
    CommandResult add(const Invocation& call, const std::string& event);
    // The `unlisten` command: reads `id`; "listener id {} is invalid" unless it is one of the
    // calling window's.
    CommandResult remove(const Invocation& call);
    // The labels of the windows that listen to `event`.
    std::set<std::string> listening(std::string_view event) const;

private:
    struct Entry {
        std::string label;
        std::string event;
    };
    std::map<std::uint32_t, Entry> m_entries;
    std::uint32_t m_next = 1;
    bool m_hooked = false;
};

// The error of an operation that this platform does not have.
CommandResult not_supported(Invocation& call);

} // namespace webshell::core

namespace webshell::core {

// Serves a call named "plugin:<module>|<command>" with the registered modules, and answers it:
// "plugin {} not found" when its module is not registered, "Command {} not found" when the
// module has no such command.
void dispatch(std::span<const CoreModule* const> registered, Invocation&& call);

} // namespace webshell::core
