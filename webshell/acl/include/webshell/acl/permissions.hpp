#pragma once

// Permission manifests: the named permissions and permission sets that capabilities are built
// from, and the access-control list that holds one manifest per key.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::acl {

// The access-control list key under which the application keeps its own permissions. Permission
// identifiers without a "key:" prefix in a capability refer to this manifest.
inline constexpr std::string_view APP_MANIFEST_KEY = "__app__";

// The name by which a manifest's default set is referred to ("core:default").
inline constexpr std::string_view DEFAULT_SET_NAME = "default";

// One named permission: the exact command names it allows and those it denies. Permissions here
// carry no scope and apply on every platform.
struct CommandPermission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

// A named list of permission identifiers, each either a permission or another set.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

// The permissions of one key of the access-control list. No manifest here has a global scope
// schema, so none is modelled.
struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, CommandPermission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> sets;
};

// The access-control list: manifest key to manifest.
using Acl = std::map<std::string, PermissionManifest, std::less<>>;

// A command name in kebab case, the form it takes in permission identifiers: every "_" becomes
// "-".
std::string kebab_case(std::string_view name);

// The identifiers of the allow and deny permissions of a command named `name` in kebab case.
std::string allow_permission_id(std::string_view name);
std::string deny_permission_id(std::string_view name);

// Adds to `manifest` the allow and the deny permission for one command: identifiers made from
// `short_name`, the permissions naming `command` (the exact name that pages call).
void add_allow_and_deny(PermissionManifest& manifest, std::string_view short_name, const std::string& command);

} // namespace webshell::acl
