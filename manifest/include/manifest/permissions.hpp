#pragma once

// The program's permission data: its own permission manifest, the one capability that its windows
// are granted, and the access-control list and resolved capability made from them.


#include <base/result.hpp>
#include <webshell/acl/capability.hpp>
#include <webshell/acl/permissions.hpp>
#include <webshell/commands.hpp>

namespace manifest {

// The permission members of the application manifest.
struct PermissionData {
    webshell::acl::Acl acl;
    webshell::acl::Capability capability;
};

// The program's own manifest: an allow and a deny permission per row of the program's command
// table, no sets.
webshell::acl::PermissionManifest own_permission_manifest(webshell::CommandTable own_commands);

// The one capability: the core default set and the allow permission of every own command, for the
// windows `main`, `tulve-battle-*` and `private-*`, from local content and the ecosystem's origins.
webshell::acl::CapabilityDescription main_capability(webshell::CommandTable own_commands);

// The access-control list (the own manifest beside the framework's core manifests, both made
// from the command tables) and the capability resolved against it. Fails only when the built-in
// data is inconsistent.
base::Result<PermissionData> build_permission_data(webshell::CommandTable own_commands);

} // namespace manifest
