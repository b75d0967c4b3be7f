/*
 * Builds permission identifiers from command names and enters each command's allow and deny
 * permissions in a manifest.
 */
#include "webshell/acl/permissions.hpp"

#include <algorithm>

namespace webshell::acl {

std::string kebab_case(std::string_view name)
{
    std::string kebab(name);
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    return kebab;
}

std::string allow_permission_id(std::string_view name)
{
    return "allow-" + kebab_case(name);
}

std::string deny_permission_id(std::string_view name)
{
    return "deny-" + kebab_case(name);
}

void add_allow_and_deny(PermissionManifest& manifest, std::string_view short_name, const std::string& command)
{
    std::string allow = allow_permission_id(short_name);
    std::string deny = deny_permission_id(short_name);
    // An existing entry is replaced, which also happens when two short names differ just in "_"
    // and "-": "a_b" and "a-b" both give "allow-a-b".
    manifest.permissions.insert_or_assign(allow, CommandPermission{allow, std::nullopt, {command}, {}});
    manifest.permissions.insert_or_assign(deny, CommandPermission{deny, std::nullopt, {}, {command}});
}

} // namespace webshell::acl
