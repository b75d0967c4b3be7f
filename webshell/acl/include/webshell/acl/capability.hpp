#pragma once

// Capabilities: which commands may be called from which windows and pages, resolved once from a
// capability description against the access-control list, and the check that every
// native-command call passes before the command runs.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/result.hpp>
#include <url/url.hpp>

#include "webshell/acl/patterns.hpp"
#include "webshell/acl/permissions.hpp"

namespace webshell::acl {

// One grant of a command: callers in a window (or web view) whose label matches one of the
// patterns, on a page that the origin admits. No grant here carries a scope.
struct CommandGrant {
    CallerOrigin origin;
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
};

// Exact command name to the grants that admit or refuse it.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The resolved grant table that decides every call. Nothing here uses scopes, so none are kept.
struct Capability {
    CommandGrants allowed;
    CommandGrants denied;
};

enum class LocalContent { Granted, NotGranted };

// What a capability says before resolution: permission identifiers ("key:name" for a manifest of
// the access-control list, a bare name for the application's own manifest, "key:default" for a
// manifest's default set), the window and web-view label patterns, and where callers may be.
struct CapabilityDescription {
    std::vector<std::string> permissions;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    LocalContent local = LocalContent::Granted;
    std::vector<std::string> remote_urls;
};

// Resolves `description` against `acl`: every command that its permissions allow gets, once, the
// grants it describes (Local first when granted, then one grant per remote URL, in order), and
// every command that they deny gets the same grants in the denied table. Fails on an identifier
// that names no manifest, permission or set, on a set that includes itself, and on a remote URL
// that is not a valid pattern.
base::Result<Capability> resolve_capability(const Acl& acl, const CapabilityDescription& description);

enum class PageKind {
    Local,  // the framework's own local content
    Remote, // any other page
};

// The page that makes a call, as the framework sees it when the call arrives.
struct CallerPage {
    PageKind kind = PageKind::Remote;
    // The current address of a remote page; absent for local content and for an address that
    // did not parse, which no remote origin admits.
    std::optional<AddressParts> address;

    static CallerPage local() { return CallerPage{PageKind::Local, std::nullopt}; }
    static CallerPage remote(const url::Url& address) { return CallerPage{PageKind::Remote, AddressParts::of(address)}; }
    static CallerPage remote(AddressParts address) { return CallerPage{PageKind::Remote, std::move(address)}; }
    static CallerPage unparsable() { return CallerPage{PageKind::Remote, std::nullopt}; }
};

// The caller of one command: the labels of its window and web view, and its page.
struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    CallerPage page;
};

enum class Access { Granted, Refused };

// The access check: a call is refused when a denied grant matches it, granted when an allowed
// grant matches it, and refused otherwise. Command names are matched exactly.
Access check_access(const Capability& capability, std::string_view command, const Caller& caller);

} // namespace webshell::acl
