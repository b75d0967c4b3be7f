#include "manifest/permissions.hpp"

#include <settings.hpp>
#include <webshell/acl/core_manifests.hpp>

namespace manifest {

namespace acl = webshell::acl;

acl::PermissionManifest own_permission_manifest()
{
    acl::PermissionManifest own;
    for (std::string_view name : OWN_COMMAND_NAMES)
        acl::add_allow_and_deny(own, name, std::string(name));
    return own;
}

acl::CapabilityDescription main_capability()
{
    acl::CapabilityDescription capability;
    capability.permissions.emplace_back(std::string(acl::CORE_MANIFEST_KEY) + ":" + std::string(acl::DEFAULT_SET_NAME));
    // The deny permissions stay unused: nothing here takes a grant away.
    for (std::string_view name : OWN_COMMAND_NAMES)
        capability.permissions.push_back(acl::allow_permission_id(name));
    capability.windows = {"main", "tulve-battle-*", "private-*"};
    capability.local = acl::LocalContent::Granted;
    capability.remote_urls = {
        std::string(settings::ECOSYSTEM_ORIGIN),
        std::string(settings::SECOND_HOST_ORIGIN),
        std::string(settings::MAKER_SUBDOMAINS_ORIGIN),
    };
    return capability;
}

base::Result<PermissionData> build_permission_data()
{
    PermissionData data;
    data.acl = acl::core_manifests();
    data.acl.emplace(std::string(acl::APP_MANIFEST_KEY), own_permission_manifest());
    auto capability = acl::resolve_capability(data.acl, main_capability());
    if (!capability)
        return tl::unexpected(capability.error());
    data.capability = std::move(*capability);
    return data;
}

} // namespace manifest
