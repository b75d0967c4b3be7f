#include "webshell/acl/core_manifests.hpp"

#include <array>

namespace webshell::acl {

namespace {

constexpr bool GRANTED = true;
constexpr bool NOT_GRANTED = false;

// Pages may read the application's identity and listen for its events; showing and hiding it,
// its theme, dock and data stores stay with native code.
constexpr std::array APP_COMMANDS{
    CoreCommand{"name", GRANTED},
    CoreCommand{"version", GRANTED},
    CoreCommand{"identifier", GRANTED},
    CoreCommand{"framework_version", GRANTED},
    CoreCommand{"bundle_type", GRANTED},
    CoreCommand{"supports_multiple_windows", GRANTED},
    CoreCommand{"register_listener", GRANTED},
    CoreCommand{"remove_listener", GRANTED},
    CoreCommand{"show", NOT_GRANTED},
    CoreCommand{"hide", NOT_GRANTED},
    CoreCommand{"default_window_icon", NOT_GRANTED},
    CoreCommand{"set_theme", NOT_GRANTED},
    CoreCommand{"set_dock_visibility", NOT_GRANTED},
    CoreCommand{"data_store_identifiers", NOT_GRANTED},
    CoreCommand{"remove_data_store", NOT_GRANTED},
};

constexpr std::array EVENT_COMMANDS{
    CoreCommand{"emit", GRANTED},
    CoreCommand{"emit_to", GRANTED},
    CoreCommand{"listen", GRANTED},
    CoreCommand{"unlisten", GRANTED},
};

constexpr std::array IMAGE_COMMANDS{
    CoreCommand{"new", GRANTED},
    CoreCommand{"from_bytes", GRANTED},
    CoreCommand{"from_path", GRANTED},
    CoreCommand{"rgba", GRANTED},
    CoreCommand{"size", GRANTED},
};

constexpr std::array MENU_COMMANDS{
    CoreCommand{"new", GRANTED},
    CoreCommand{"create_default", GRANTED},
    CoreCommand{"get", GRANTED},
    CoreCommand{"items", GRANTED},
    CoreCommand{"insert", GRANTED},
    CoreCommand{"append", GRANTED},
    CoreCommand{"prepend", GRANTED},
    CoreCommand{"remove", GRANTED},
    CoreCommand{"remove_at", GRANTED},
    CoreCommand{"text", GRANTED},
    CoreCommand{"set_text", GRANTED},
    CoreCommand{"is_enabled", GRANTED},
    CoreCommand{"set_enabled", GRANTED},
    CoreCommand{"is_checked", GRANTED},
    CoreCommand{"set_checked", GRANTED},
    CoreCommand{"set_accelerator", GRANTED},
    CoreCommand{"set_icon", GRANTED},
    CoreCommand{"popup", GRANTED},
    CoreCommand{"set_as_app_menu", GRANTED},
    CoreCommand{"set_as_window_menu", GRANTED},
    CoreCommand{"set_as_macos_windows_menu", GRANTED},
    CoreCommand{"set_as_macos_help_menu", GRANTED},
};

constexpr std::array PATH_COMMANDS{
    CoreCommand{"resolve_directory", GRANTED},
    CoreCommand{"resolve", GRANTED},
    CoreCommand{"normalize", GRANTED},
    CoreCommand{"join", GRANTED},
    CoreCommand{"dirname", GRANTED},
    CoreCommand{"extname", GRANTED},
    CoreCommand{"basename", GRANTED},
    CoreCommand{"is_absolute", GRANTED},
};

constexpr std::array RESOURCES_COMMANDS{
    CoreCommand{"close", GRANTED},
};

constexpr std::array TRAY_COMMANDS{
    CoreCommand{"new", GRANTED},
    CoreCommand{"get_by_id", GRANTED},
    CoreCommand{"get_default", GRANTED},
    CoreCommand{"remove_by_id", GRANTED},
    CoreCommand{"set_icon", GRANTED},
    CoreCommand{"set_icon_as_template", GRANTED},
    CoreCommand{"set_menu", GRANTED},
    CoreCommand{"set_title", GRANTED},
    CoreCommand{"set_tooltip", GRANTED},
    CoreCommand{"set_visible", GRANTED},
    CoreCommand{"set_show_menu_on_left_click", GRANTED},
    CoreCommand{"set_temp_dir_path", GRANTED},
};

// Pages may list web views and read their geometry; everything that changes a web view stays with
// native code, apart from the framework's own developer-tools toggle.
constexpr std::array WEBVIEW_COMMANDS{
    CoreCommand{"get_all_webviews", GRANTED},
    CoreCommand{"webview_position", GRANTED},
    CoreCommand{"webview_size", GRANTED},
    CoreCommand{"internal_toggle_devtools", GRANTED},
    CoreCommand{"create_webview", NOT_GRANTED},
    CoreCommand{"create_webview_window", NOT_GRANTED},
    CoreCommand{"webview_close", NOT_GRANTED},
    CoreCommand{"set_webview_position", NOT_GRANTED},
    CoreCommand{"set_webview_size", NOT_GRANTED},
    CoreCommand{"set_webview_auto_resize", NOT_GRANTED},
    CoreCommand{"set_webview_focus", NOT_GRANTED},
    CoreCommand{"set_webview_zoom", NOT_GRANTED},
    CoreCommand{"webview_show", NOT_GRANTED},
    CoreCommand{"webview_hide", NOT_GRANTED},
    CoreCommand{"print", NOT_GRANTED},
    CoreCommand{"reparent", NOT_GRANTED},
    CoreCommand{"set_webview_background_color", NOT_GRANTED},
    CoreCommand{"clear_all_browsing_data", NOT_GRANTED},
};

// Pages may query windows; every command that changes one stays with native code (the program's
// own window commands), apart from the framework's own maximize toggle.
constexpr std::array WINDOW_COMMANDS{
    CoreCommand{"get_all_windows", GRANTED},
    CoreCommand{"scale_factor", GRANTED},
    CoreCommand{"inner_position", GRANTED},
    CoreCommand{"outer_position", GRANTED},
    CoreCommand{"inner_size", GRANTED},
    CoreCommand{"outer_size", GRANTED},
    CoreCommand{"is_fullscreen", GRANTED},
    CoreCommand{"is_minimized", GRANTED},
    CoreCommand{"is_maximized", GRANTED},
    CoreCommand{"is_focused", GRANTED},
    CoreCommand{"is_decorated", GRANTED},
    CoreCommand{"is_resizable", GRANTED},
    CoreCommand{"is_maximizable", GRANTED},
    CoreCommand{"is_minimizable", GRANTED},
    CoreCommand{"is_closable", GRANTED},
    CoreCommand{"is_visible", GRANTED},
    CoreCommand{"is_enabled", GRANTED},
    CoreCommand{"is_always_on_top", GRANTED},
    CoreCommand{"title", GRANTED},
    CoreCommand{"theme", GRANTED},
    CoreCommand{"current_monitor", GRANTED},
    CoreCommand{"primary_monitor", GRANTED},
    CoreCommand{"available_monitors", GRANTED},
    CoreCommand{"monitor_from_point", GRANTED},
    CoreCommand{"cursor_position", GRANTED},
    CoreCommand{"activity_name", GRANTED},
    CoreCommand{"scene_identifier", GRANTED},
    CoreCommand{"internal_toggle_maximize", GRANTED},
    CoreCommand{"create", NOT_GRANTED},
    CoreCommand{"close", NOT_GRANTED},
    CoreCommand{"destroy", NOT_GRANTED},
    CoreCommand{"show", NOT_GRANTED},
    CoreCommand{"hide", NOT_GRANTED},
    CoreCommand{"center", NOT_GRANTED},
    CoreCommand{"set_position", NOT_GRANTED},
    CoreCommand{"set_size", NOT_GRANTED},
    CoreCommand{"set_min_size", NOT_GRANTED},
    CoreCommand{"set_max_size", NOT_GRANTED},
    CoreCommand{"set_size_constraints", NOT_GRANTED},
    CoreCommand{"maximize", NOT_GRANTED},
    CoreCommand{"unmaximize", NOT_GRANTED},
    CoreCommand{"toggle_maximize", NOT_GRANTED},
    CoreCommand{"minimize", NOT_GRANTED},
    CoreCommand{"unminimize", NOT_GRANTED},
    CoreCommand{"set_focus", NOT_GRANTED},
    CoreCommand{"set_focusable", NOT_GRANTED},
    CoreCommand{"start_dragging", NOT_GRANTED},
    CoreCommand{"start_resize_dragging", NOT_GRANTED},
    CoreCommand{"set_title", NOT_GRANTED},
    CoreCommand{"request_user_attention", NOT_GRANTED},
    CoreCommand{"set_resizable", NOT_GRANTED},
    CoreCommand{"set_maximizable", NOT_GRANTED},
    CoreCommand{"set_minimizable", NOT_GRANTED},
    CoreCommand{"set_closable", NOT_GRANTED},
    CoreCommand{"set_enabled", NOT_GRANTED},
    CoreCommand{"set_decorations", NOT_GRANTED},
    CoreCommand{"set_shadow", NOT_GRANTED},
    CoreCommand{"set_effects", NOT_GRANTED},
    CoreCommand{"set_always_on_top", NOT_GRANTED},
    CoreCommand{"set_always_on_bottom", NOT_GRANTED},
    CoreCommand{"set_visible_on_all_workspaces", NOT_GRANTED},
    CoreCommand{"set_content_protected", NOT_GRANTED},
    CoreCommand{"set_fullscreen", NOT_GRANTED},
    CoreCommand{"set_simple_fullscreen", NOT_GRANTED},
    CoreCommand{"set_skip_taskbar", NOT_GRANTED},
    CoreCommand{"set_cursor_grab", NOT_GRANTED},
    CoreCommand{"set_cursor_visible", NOT_GRANTED},
    CoreCommand{"set_cursor_icon", NOT_GRANTED},
    CoreCommand{"set_cursor_position", NOT_GRANTED},
    CoreCommand{"set_ignore_cursor_events", NOT_GRANTED},
    CoreCommand{"set_icon", NOT_GRANTED},
    CoreCommand{"set_progress_bar", NOT_GRANTED},
    CoreCommand{"set_badge_count", NOT_GRANTED},
    CoreCommand{"set_badge_label", NOT_GRANTED},
    CoreCommand{"set_overlay_icon", NOT_GRANTED},
    CoreCommand{"set_theme", NOT_GRANTED},
    CoreCommand{"set_background_color", NOT_GRANTED},
    CoreCommand{"set_title_bar_style", NOT_GRANTED},
};

constexpr std::array CORE_MODULES{
    CoreModule{"app", APP_COMMANDS},
    CoreModule{"event", EVENT_COMMANDS},
    CoreModule{"image", IMAGE_COMMANDS},
    CoreModule{"menu", MENU_COMMANDS},
    CoreModule{"path", PATH_COMMANDS},
    CoreModule{"resources", RESOURCES_COMMANDS},
    CoreModule{"tray", TRAY_COMMANDS},
    CoreModule{"webview", WEBVIEW_COMMANDS},
    CoreModule{"window", WINDOW_COMMANDS},
};

// The order in which the core default set names the modules' default sets.
constexpr std::array<std::string_view, 9> CORE_DEFAULT_ORDER{
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

std::string module_key(std::string_view module)
{
    return std::string(CORE_MANIFEST_KEY) + ":" + std::string(module);
}

} // namespace

std::span<const CoreModule> core_modules()
{
    return CORE_MODULES;
}

std::string framework_command_name(std::string_view module, std::string_view command)
{
    return std::string(PLUGIN_PREFIX) + std::string(module) + "|" + std::string(command);
}

std::optional<FrameworkCommandName> split_framework_command(std::string_view name)
{
    if (!name.starts_with(PLUGIN_PREFIX))
        return std::nullopt;
    name.remove_prefix(PLUGIN_PREFIX.size());
    std::size_t bar = name.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return FrameworkCommandName{name.substr(0, bar), name.substr(bar + 1)};
}

Acl core_manifests()
{
    Acl acl;
    for (const CoreModule& module : CORE_MODULES) {
        PermissionManifest manifest;
        PermissionSet defaults{std::string(DEFAULT_SET_NAME), {}, {}};
        for (const CoreCommand& command : module.commands) {
            add_allow_and_deny(manifest, command.name, framework_command_name(module.name, command.name));
            if (command.in_default)
                defaults.permissions.push_back(allow_permission_id(command.name));
        }
        manifest.default_set = std::move(defaults);
        acl.emplace(module_key(module.name), std::move(manifest));
    }

    PermissionManifest core;
    PermissionSet core_defaults{std::string(DEFAULT_SET_NAME), {}, {}};
    for (std::string_view module : CORE_DEFAULT_ORDER)
        core_defaults.permissions.push_back(module_key(module) + ":" + std::string(DEFAULT_SET_NAME));
    core.default_set = std::move(core_defaults);
    acl.emplace(std::string(CORE_MANIFEST_KEY), std::move(core));
    return acl;
}

} // namespace webshell::acl
