#pragma once

// The program's permission data: its own permission manifest, the one capability that its windows
// are granted, and the access-control list and resolved capability made from them.

#include <array>
#include <string_view>

#include <base/result.hpp>
#include <webshell/acl/capability.hpp>
#include <webshell/acl/permissions.hpp>

namespace manifest {

// The program's own command names: the 27 commands that the dispatch serves, then three names
// that are granted but served by no command.
inline constexpr std::array<std::string_view, 30> OWN_COMMAND_NAMES{
    "tts_available",
    "tts_speak",
    "tts_stop",
    "tulve_gate_open",
    "tulve_gate_show",
    "tulve_app_ready",
    "tulve_window_ctl",
    "tulve_open_window",
    "tulve_open_app_window",
    "tulve_signin_state",
    "tulve_signin_mint",
    "tulve_signin_share",
    "tulve_signin_forget",
    "tulve_signin_forget_here",
    "tulve_kavsen_begin",
    "tulve_kavsen_chunk",
    "tulve_kavsen_cancel",
    "tulve_update_begin",
    "tulve_update_chunk",
    "tulve_update_install",
    "tulve_kavsen_install",
    "tulve_kavsen_installed",
    "tulve_kavsen_launch",
    "tulve_rd_start",
    "tulve_rd_set_password",
    "tulve_rd_new_password",
    "tulve_rd_info",
    "vudo_devtools",
    "vudo_private_window",
    "vudo_set_options",
};

// The permission members of the application manifest.
struct PermissionData {
    webshell::acl::Acl acl;
    webshell::acl::Capability capability;
};

// The program's own manifest: an allow and a deny permission per own command name, no sets.
webshell::acl::PermissionManifest own_permission_manifest();

// The one capability: the core default set and the allow permission of every own command, for the
// windows `main`, `tulve-battle-*` and `private-*`, from local content and the ecosystem's origins.
webshell::acl::CapabilityDescription main_capability();

// The access-control list (the own manifest beside the framework's core manifests) and the
// capability resolved against it. Fails only when the built-in data is inconsistent.
base::Result<PermissionData> build_permission_data();

} // namespace manifest
