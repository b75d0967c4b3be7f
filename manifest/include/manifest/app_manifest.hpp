#pragma once

// The built-in application manifest that the window framework is started with. It is made once,
// at start, and read-only afterwards.

#include <string_view>
#include <vector>

#include <webshell/commands.hpp>
#include <webshell/manifest.hpp>

#include "manifest/permissions.hpp"

namespace manifest {

struct AppManifest {
    webshell::AppConfig config;
    webshell::AssetTable assets;
    webshell::WindowIcon default_window_icon;
    webshell::PackageInfo package;
    PermissionData permissions;
    // The framework's page API script; present because the global page API is on.
    std::vector<std::string_view> global_api_scripts;
};

// Builds the manifest from the data compiled into the program, the asset table that main moves in
// and the program's command table, whose names the permission data grants. The data cannot change
// at run time, so a failure here is an internal fault that ends the process.
AppManifest build_app_manifest(webshell::AssetTable assets, webshell::CommandTable own_commands);

} // namespace manifest
