#include "manifest/app_manifest.hpp"

#include <base/fault.hpp>
#include <webshell/global_api.hpp>

#include "manifest/config.hpp"

namespace manifest {

AppManifest build_app_manifest(webshell::AssetTable assets, webshell::CommandTable own_commands)
{
    auto permissions = build_permission_data(own_commands);
    if (!permissions)
        base::internal_fault("application manifest: " + permissions.error().message);
    AppManifest built;
    built.config = app_config();
    built.assets = std::move(assets);
    built.default_window_icon = default_window_icon();
    built.package = package_info();
    built.permissions = std::move(*permissions);
    built.global_api_scripts = {webshell::GLOBAL_API_SCRIPT};
    return built;
}

} // namespace manifest
