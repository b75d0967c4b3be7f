#pragma once

// The permission manifests of the framework's core modules, made from the modules' command lists,
// and the names under which pages call the modules' commands.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/acl/permissions.hpp"

namespace webshell::acl {

// The key of the core manifest, whose default set gathers the modules' default sets; each
// module's manifest is keyed "core:<module>".
inline constexpr std::string_view CORE_MANIFEST_KEY = "core";

// One command of a core module, and whether the module's default set allows it.
struct CoreCommand {
    std::string_view name;
    bool in_default;
};

// A core module's name and every command it has, granted by default or not.
struct ModuleCommands {
    std::string_view name;
    std::vector<CoreCommand> commands;
};

// The name by which a page calls command `command` of core module `module`:
// "plugin:<module>|<command>".
std::string framework_command_name(std::string_view module, std::string_view command);

struct FrameworkCommandName {
    std::string_view module;
    std::string_view command;
};

// The module and command of a name in the form "plugin:<module>|<command>", or nothing for any
// other name.
std::optional<FrameworkCommandName> split_framework_command(std::string_view name);

// The core manifest and one manifest per module of `modules`, keyed as above. Each module manifest
// has an allow and a deny permission per command and a default set of the allow permissions its
// module grants by default; the core manifest's default set names the modules' default sets in
// the order path, event, window, webview, app, image, resources, menu, tray (of those present).
Acl core_manifests(std::span<const ModuleCommands> modules);

} // namespace webshell::acl
