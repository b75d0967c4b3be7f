#pragma once

// The framework's core modules: the operations that pages call as "plugin:<module>|<command>"
// through window.__WEBSHELL__.<module>.invoke(command, args). Each module is one command table;
// the permission data names the same rows.

#include <span>
#include <string_view>
#include <vector>

#include <webshell/acl/core_manifests.hpp>

#include "webshell/commands.hpp"

namespace webshell {

struct CoreModule {
    std::string_view name;
    CommandTable commands;
};

// Every core module, in the order app, event, image, menu, path, resources, tray, webview,
// window. The tray module has names but no code: it is never registered.
std::span<const CoreModule* const> core_modules();

// The modules an application registers, in their order: path, event, window, webview, app,
// resources, image, menu.
std::vector<const CoreModule*> core_plugins();

// Each core module's command names and which of them its default permission set grants, for the
// permission data.
std::vector<acl::ModuleCommands> core_module_commands();

} // namespace webshell
