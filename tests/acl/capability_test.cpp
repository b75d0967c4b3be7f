/*
 * A small hand-built access list is resolved into a capability, and the capability is then asked
 * whether a caller may run a command. The tests pass a CapabilityDescription to resolve_capability
 * and read the allowed and denied maps of the result, which lead from a command name to its
 * grants. The CheckAccess tests hand such a capability to check_access together with a window
 * label, a web view label and a page. A failed resolve carries an error whose exact message is
 * compared, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <webshell/acl/capability.hpp>

namespace {

namespace acl = webshell::acl;
using acl::Access;
using acl::Caller;
using acl::CallerPage;

// Each command becomes a pair of permissions whose names write the underscore as a dash: own_one
// is reached as allow-own-one and deny-own-one.
acl::PermissionManifest manifest_with(std::initializer_list<const char*> commands)
{
    acl::PermissionManifest manifest;
    for (const char* command : commands)
        acl::add_allow_and_deny(manifest, command, command);
    return manifest;
}

// A small list: an own manifest, and a module whose default set names one of its permissions
// by a bare name and a set of another manifest by its qualified name.
acl::Acl fixture_acl()
{
    acl::Acl list;
    list.emplace(std::string(acl::APP_MANIFEST_KEY), manifest_with({"own_one", "own_two"}));
    acl::PermissionManifest module = manifest_with({"query", "mutate"});
    // The bare allow-query is looked up in mod:a itself, while other:extra leads through the
    // manifest other to the command far. The command mutate is in no set, so it must not turn up
    // among the allowed commands.
    module.default_set = acl::PermissionSet{"default", "", {"allow-query", "other:extra"}};
    list.emplace("mod:a", std::move(module));
    acl::PermissionManifest other = manifest_with({"far"});
    // The manifest other gets a named set but no default set, and the other:default case below
    // depends on that.
    other.sets.emplace("extra", acl::PermissionSet{"extra", "", {"allow-far"}});
    list.emplace("other", std::move(other));
    return list;
}

acl::AddressParts https(std::string host)
{
    return acl::AddressParts{.scheme = "https", .username = "", .password = "", .hostname = std::move(host), .port = {}};
}

TEST(ResolveCapability, ExpandsSetsAndGivesEachCommandTheGrantsInOrder)
{
    // The module's key has a colon of its own, so mod:a:default has to be split at its last colon.
    acl::CapabilityDescription description{
        .permissions = {"mod:a:default", "allow-own-one", "deny-own-two", "allow-own-one"},
        .windows = {"main"},
        .webviews = {},
        .local = acl::LocalContent::Granted,
        .remote_urls = {"https://a.example", "https://b.example"},
    };
    auto capability = acl::resolve_capability(fixture_acl(), description);
    ASSERT_TRUE(capability) << capability.error().message;

    std::vector<std::string> allowed;
    // One local grant and two remote ones make three per command, the local one first and then the
    // addresses in the order listed. ASSERT_EQ stops the test before an index could run past the
    // end.
    for (const auto& [name, grants] : capability->allowed) {
        allowed.push_back(name);
        // Naming a permission twice must not duplicate its grants.
        ASSERT_EQ(grants.size(), 3u) << name;
        EXPECT_TRUE(grants[0].origin.is_local());
        EXPECT_EQ(grants[1].origin.remote_pattern()->text(), "https://a.example");
        EXPECT_EQ(grants[2].origin.remote_pattern()->text(), "https://b.example");
        ASSERT_EQ(grants[0].windows.size(), 1u);
        EXPECT_EQ(grants[0].windows[0].text(), "main");
    }
    // The names are compared in the order in which the loop met them, so this also pins the order
    // of the allowed map.
    EXPECT_EQ(allowed, (std::vector<std::string>{"far", "own_one", "query"}));
    ASSERT_EQ(capability->denied.size(), 1u);
    EXPECT_TRUE(capability->denied.contains("own_two"));
}

TEST(ResolveCapability, ReportsInconsistentData)
{
    struct Case {
        const char* name;
        std::vector<std::string> permissions;
        std::vector<std::string> remote_urls;
        const char* message;
    };
    // other:default names a known manifest that lacks the set, so the error speaks of the
    // permission and not of the manifest.
    const Case cases[] = {
        {"unknown own permission", {"allow-missing"}, {}, "capability: unknown permission `allow-missing`"},
        {"unknown manifest", {"nope:default"}, {}, "capability: permission `nope:default` names no manifest"},
        {"no default set", {"other:default"}, {}, "capability: unknown permission `other:default`"},
        {"bad origin", {"allow-own-one"}, {"app.example"}, "url pattern `app.example`: no protocol and host"},
    };
    for (const Case& c : cases) {
        acl::CapabilityDescription description{c.permissions, {"main"}, {}, acl::LocalContent::Granted, c.remote_urls};
        auto capability = acl::resolve_capability(fixture_acl(), description);
        ASSERT_FALSE(capability) << c.name;
        EXPECT_EQ(capability.error().message, c.message) << c.name;
    }
}

TEST(ResolveCapability, RefusesASetThatIncludesItself)
{
    acl::Acl list = fixture_acl();
    // The cycle runs through two sets, loop to inner and back to loop, so comparing a set with its
    // direct members would not find it.
    list["other"].sets.emplace("loop", acl::PermissionSet{"loop", "", {"allow-far", "inner"}});
    list["other"].sets.emplace("inner", acl::PermissionSet{"inner", "", {"loop"}});
    acl::CapabilityDescription description{{"other:loop"}, {"main"}, {}, acl::LocalContent::Granted, {}};
    auto capability = acl::resolve_capability(list, description);
    ASSERT_FALSE(capability);
    EXPECT_EQ(capability.error().message, "capability: permission set `other:loop` includes itself");
}

TEST(CheckAccess, LocalAndRemoteOriginsNeverStandInForEachOther)
{
    acl::Acl list = fixture_acl();
    auto local_only = acl::resolve_capability(
        list, {{"allow-own-one"}, {"main"}, {}, acl::LocalContent::Granted, {}});
    // This pattern takes any scheme and host, yet a local page must still be refused.
    auto remote_only = acl::resolve_capability(
        list, {{"allow-own-one"}, {"main"}, {}, acl::LocalContent::NotGranted, {"*://*"}});
    ASSERT_TRUE(local_only);
    ASSERT_TRUE(remote_only);

    EXPECT_EQ(acl::check_access(*local_only, "own_one", Caller{"main", "main", CallerPage::local()}), Access::Granted);
    EXPECT_EQ(acl::check_access(*local_only, "own_one", Caller{"main", "main", CallerPage::remote(https("x"))}),
              Access::Refused);
    EXPECT_EQ(acl::check_access(*remote_only, "own_one", Caller{"main", "main", CallerPage::local()}), Access::Refused);
    EXPECT_EQ(acl::check_access(*remote_only, "own_one", Caller{"main", "main", CallerPage::remote(https("x"))}),
              Access::Granted);
    // A remote page whose address did not parse has no origin to match.
    EXPECT_EQ(acl::check_access(*remote_only, "own_one", Caller{"main", "main", CallerPage::unparsable()}),
              Access::Refused);
}

TEST(CheckAccess, DeniedGrantsWinAndWebViewPatternsCount)
{
    acl::Acl list = fixture_acl();
    auto allow = acl::resolve_capability(
        list, {{"allow-own-one", "allow-own-two"}, {"main"}, {"side-*"}, acl::LocalContent::Granted, {}});
    auto deny = acl::resolve_capability(list, {{"deny-own-two"}, {"main"}, {}, acl::LocalContent::Granted, {}});
    ASSERT_TRUE(allow);
    ASSERT_TRUE(deny);
    // The deny grants come from a second description with a narrower scope: the window main alone,
    // without the side-* web views of the allow grants.
    acl::Capability capability = *allow;
    capability.denied = deny->denied;

    EXPECT_EQ(acl::check_access(capability, "own_one", Caller{"main", "main", CallerPage::local()}), Access::Granted);
    EXPECT_EQ(acl::check_access(capability, "own_two", Caller{"main", "main", CallerPage::local()}), Access::Refused);
    // The deny grant covers only `main`: from a matching web view elsewhere the allow grant wins.
    EXPECT_EQ(acl::check_access(capability, "own_two", Caller{"other", "side-1", CallerPage::local()}),
              Access::Granted);
    // Neither label matches a pattern here, so no grant applies.
    EXPECT_EQ(acl::check_access(capability, "own_one", Caller{"other", "other", CallerPage::local()}),
              Access::Refused);
}

} // namespace
