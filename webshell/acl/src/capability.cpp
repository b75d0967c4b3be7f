/*
 * Turns a capability's description into two maps from command name to grants, and decides from
 * them whether a caller may run a command. resolve_capability feeds the permission identifiers
 * through one Resolver, which gathers the allowed and denied names, then builds a single list of
 * grants from the origins and window patterns and attaches it to every gathered name. check_access
 * reads the finished maps, the denied one first, and refuses whatever no grant covers.
 */
#include "webshell/acl/capability.hpp"

#include <algorithm>
#include <set>

namespace webshell::acl {

namespace {

// Collects the commands that a capability's permission identifiers allow and deny, expanding
// permission sets wherever they are named.
class Resolver {
public:
    explicit Resolver(const Acl& acl) : m_acl(acl) {}

    // Resolves `identifier` as written inside the manifest `context`: a bare name refers to that
    // manifest, "key:name" to the manifest `key` (which may itself contain colons).
    base::Result<void> resolve(std::string_view context, std::string_view identifier)
    {
        // The split is at the last colon, so "a:b:allow-x" reads the name "allow-x" from manifest
        // "a:b", while a bare "allow-x" stays in `context`.
        std::string_view key = context;
        std::string_view name = identifier;
        if (std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos) {
            key = identifier.substr(0, colon);
            name = identifier.substr(colon + 1);
        }
        auto manifest = m_acl.find(key);
        if (manifest == m_acl.end())
            return base::fail("capability: permission `" + std::string(identifier) + "` names no manifest");

        if (name == DEFAULT_SET_NAME && manifest->second.default_set)
            return expand(key, *manifest->second.default_set);
        // A permission is looked up before a set, so it hides a set of the same name. "default"
        // also arrives here when the manifest has no default set.
        if (auto permission = manifest->second.permissions.find(name);
            permission != manifest->second.permissions.end()) {
            m_allowed.insert(permission->second.allowed_commands.begin(), permission->second.allowed_commands.end());
            m_denied.insert(permission->second.denied_commands.begin(), permission->second.denied_commands.end());
            return {};
        }
        if (auto set = manifest->second.sets.find(name); set != manifest->second.sets.end())
            return expand(key, set->second);
        return base::fail("capability: unknown permission `" + std::string(identifier) + "`");
    }

    const std::set<std::string>& allowed() const { return m_allowed; }
    const std::set<std::string>& denied() const { return m_denied; }

private:
    base::Result<void> expand(std::string_view key, const PermissionSet& set)
    {
        // The key is part of the name because each manifest may have its own "default": one
        // default set can include another manifest's without counting as a cycle.
        std::string qualified = std::string(key) + ":" + set.identifier;
        if (std::find(m_open_sets.begin(), m_open_sets.end(), qualified) != m_open_sets.end())
            return base::fail("capability: permission set `" + qualified + "` includes itself");
        // Holds just the sets being expanded now, outermost first, so a set reached twice through
        // separate branches passes. After an error the entry stays behind, which does no harm
        // because resolve_capability drops the resolver at the first failure.
        m_open_sets.push_back(qualified);
        for (const std::string& member : set.permissions) {
            if (auto resolved = resolve(key, member); !resolved)
                return resolved;
        }
        m_open_sets.pop_back();
        return {};
    }

    const Acl& m_acl;
    std::set<std::string> m_allowed;
    std::set<std::string> m_denied;
    std::vector<std::string> m_open_sets;
};

// Either label is enough; with both pattern lists empty, the grant matches no caller.
bool matches_window(const CommandGrant& grant, const Caller& caller)
{
    auto matches = [](std::string_view label) {
        return [label](const WindowPattern& pattern) { return pattern.matches(label); };
    };
    return std::any_of(grant.windows.begin(), grant.windows.end(), matches(caller.window_label)) ||
           std::any_of(grant.webviews.begin(), grant.webviews.end(), matches(caller.webview_label));
}

bool matches_origin(const CommandGrant& grant, const CallerPage& page)
{
    if (grant.origin.is_local())
        return page.kind == PageKind::Local;
    if (page.kind != PageKind::Remote || !page.address)
        return false;
    return grant.origin.remote_pattern()->matches(*page.address);
}

bool any_grant_matches(const CommandGrants& grants, std::string_view command, const Caller& caller)
{
    auto entry = grants.find(command);
    if (entry == grants.end())
        return false;
    // Both tests must pass on the same grant: a window matched by one grant and an origin matched
    // by another don't add up.
    return std::any_of(entry->second.begin(), entry->second.end(), [&caller](const CommandGrant& grant) {
        return matches_window(grant, caller) && matches_origin(grant, caller.page);
    });
}

} // namespace

base::Result<Capability> resolve_capability(const Acl& acl, const CapabilityDescription& description)
{
    Resolver resolver(acl);
    for (const std::string& identifier : description.permissions) {
        if (auto resolved = resolver.resolve(APP_MANIFEST_KEY, identifier); !resolved)
            return tl::unexpected(resolved.error());
    }

    std::vector<WindowPattern> windows(description.windows.begin(), description.windows.end());
    std::vector<WindowPattern> webviews(description.webviews.begin(), description.webviews.end());
    // One grant per origin: local content plus two remote URLs gives three. With no origin at all
    // the list is empty, and check_access refuses every command of this capability.
    std::vector<CommandGrant> grants;
    if (description.local == LocalContent::Granted)
        grants.push_back(CommandGrant{CallerOrigin::local(), windows, webviews});
    for (const std::string& text : description.remote_urls) {
        auto pattern = UrlPattern::create(text);
        if (!pattern)
            return tl::unexpected(pattern.error());
        grants.push_back(CommandGrant{CallerOrigin::remote(std::move(*pattern)), windows, webviews});
    }

    Capability capability;
    for (const std::string& command : resolver.allowed())
        capability.allowed.emplace(command, grants);
    for (const std::string& command : resolver.denied())
        capability.denied.emplace(command, grants);
    return capability;
}

Access check_access(const Capability& capability, std::string_view command, const Caller& caller)
{
    // A command in both maps is refused where the grants match, whatever order the permissions
    // were listed in.
    if (any_grant_matches(capability.denied, command, caller))
        return Access::Refused;
    return any_grant_matches(capability.allowed, command, caller) ? Access::Granted : Access::Refused;
}

} // namespace webshell::acl
