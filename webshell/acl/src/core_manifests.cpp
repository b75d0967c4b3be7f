/*
 * Builds the access-control list of the framework's modules from their command tables, and joins
 * and splits the full names of those commands. Each module gets a manifest with an allow and a
 * deny permission per command and a default set; one further manifest has a default set that
 * points at the modules' own.
 */
#include "webshell/acl/core_manifests.hpp"

#include <array>

namespace webshell::acl {

namespace {

// The order in which the core default set names the modules' default sets.
constexpr std::array<std::string_view, 9> CORE_DEFAULT_ORDER{
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

std::string module_key(std::string_view module)
{
    return std::string(CORE_MANIFEST_KEY) + ":" + std::string(module);
}

} // namespace

std::string framework_command_name(std::string_view module, std::string_view command)
{
    return std::string(PLUGIN_PREFIX) + std::string(module) + "|" + std::string(command);
}

std::optional<FrameworkCommandName> split_framework_command(std::string_view name)
{
    if (!name.starts_with(PLUGIN_PREFIX))
        return std::nullopt;
    name.remove_prefix(PLUGIN_PREFIX.size());
    // The first bar divides, so "plugin:a|b|c" gives the module "a" and the command "b|c".
    std::size_t bar = name.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return FrameworkCommandName{name.substr(0, bar), name.substr(bar + 1)};
}

Acl core_manifests(std::span<const ModuleCommands> modules)
{
    Acl acl;
    for (const ModuleCommands& module : modules) {
        PermissionManifest manifest;
        PermissionSet defaults{std::string(DEFAULT_SET_NAME), {}, {}};
        for (const CoreCommand& command : module.commands) {
            add_allow_and_deny(manifest, command.name, framework_command_name(module.name, command.name));
            // The identifier is bare, so it resolves within this module's own manifest.
            if (command.in_default)
                defaults.permissions.push_back(allow_permission_id(command.name));
        }
        manifest.default_set = std::move(defaults);
        acl.emplace(module_key(module.name), std::move(manifest));
    }

    PermissionManifest core;
    PermissionSet core_defaults{std::string(DEFAULT_SET_NAME), {}, {}};
    for (std::string_view module : CORE_DEFAULT_ORDER) {
        // A module that wasn't passed in is skipped, because an identifier that names no manifest
        // makes resolve_capability fail.
        if (acl.contains(module_key(module)))
            core_defaults.permissions.push_back(module_key(module) + ":" + std::string(DEFAULT_SET_NAME));
    }
    core.default_set = std::move(core_defaults);
    acl.emplace(std::string(CORE_MANIFEST_KEY), std::move(core));
    return acl;
}

} // namespace webshell::acl
