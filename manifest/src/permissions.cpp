#include "manifest/permissions.hpp"

#include <settings.hpp>
#include <webshell/acl/core_manifests.hpp>
#include <webshell/core_modules.hpp>

namespace manifest {

namespace acl = webshell::acl;

acl::PermissionManifest own_permission_manifest(webshell::CommandTable own_commands)
{
    acl::PermissionManifest own;
    for (const webshell::Command& command : own_commands)
        acl::add_allow_and_deny(own, command.name, std::string(command.name));
    return own;
}

acl::CapabilityDescription main_capability(webshell::CommandTable own_commands)
{
    acl::CapabilityDescription capability;
    capability.permissions.emplace_back(std::string(acl::CORE_MANIFEST_KEY) + ":" + std::string(acl::DEFAULT_SET_NAME));
    // The deny permissions stay unused: nothing here takes a grant away.
    for (const webshell::Command& command : own_commands)
        capability.permissions.push_back(acl::allow_permission_id(command.name));
    capability.windows = {"main", "tulve-battle-*", "private-*"};
    capability.local = acl::LocalContent::Granted;
    capability.remote_urls = {
        std::string(settings::ECOSYSTEM_ORIGIN),
        std::string(settings::SECOND_HOST_ORIGIN),
        std::string(settings::MAKER_SUBDOMAINS_ORIGIN),
    };
    return capability;
}

base::Result<PermissionData> build_permission_data(webshell::CommandTable own_commands)
{
    PermissionData data;
    data.acl = acl::core_manifests(webshell::core_module_commands());
    data.acl.emplace(std::string(acl::APP_MANIFEST_KEY), own_permission_manifest(own_commands));
    auto capability = acl::resolve_capability(data.acl, main_capability(own_commands));
    if (!capability)
        return tl::unexpected(capability.error());
    data.capability = std::move(*capability);
    return data;
}

} // namespace manifest
