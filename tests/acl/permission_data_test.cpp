/*
 * The application's real permission data is built once and checked in two ways. The first tests
 * look at its structure: allow and deny permissions come in pairs, default sets stay within their
 * module, and the capability holds exactly the expected commands with the same four grants. The
 * later ones ask check_access about windows, pages and commands, first with addresses put together
 * by hand and then with parsed ones. The expected names come from the shell's command table and
 * from the manifests themselves, so a new command needs no change here unless a test names it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <manifest/app_manifest.hpp>
#include <manifest/config.hpp>
#include <settings.hpp>
#include <url/url.hpp>
#include <webshell/acl/core_manifests.hpp>

#include "shell.hpp"

namespace {

namespace acl = webshell::acl;
using acl::Access;
using acl::CallerPage;

// The manifest is built on the first call and shared by the tests after that. It lives until the
// program ends, so references and string views into it stay valid, and it is const so that no test
// can change what the next one sees.
const manifest::PermissionData& data()
{
    static const manifest::AppManifest app = manifest::build_app_manifest(manifest::asset_table(), shell::command_table());
    return app.permissions;
}

// The label serves as both the window's and the web view's, as for a window that holds a single
// web view of the same name. A case where the two differ cannot be expressed through this helper.
Access check(std::string_view command, std::string_view window, const CallerPage& page)
{
    return acl::check_access(data().capability, command, acl::Caller{window, window, page});
}

std::string window_command(std::string_view command)
{
    return acl::framework_command_name("window", command);
}

// The permission's name for a command: its prefix, then the command with "_" written as "-".
std::string permission_id(std::string_view prefix, std::string_view command)
{
    // For example, the prefix allow- and the command set_title give allow-set-title.
    std::string id(prefix);
    for (char c : command)
        id += c == '_' ? '-' : c;
    return id;
}

// Every permission of a manifest allows or denies exactly the command that its name says, and
// nothing else.
void expect_allow_and_deny_pairs(const acl::PermissionManifest& manifest, std::string_view module)
{
    // The map key, the identifier inside the permission and the name rebuilt from its command must
    // all agree. An entry under the wrong key or with a misspelt command fails at least one of
    // these comparisons.
    for (const auto& [id, permission] : manifest.permissions) {
        EXPECT_EQ(permission.identifier, id) << module;
        // An identifier that starts with neither prefix is handled as a deny permission here. It
        // does not slip through, because the name rebuilt below starts with deny- and then differs
        // from it.
        const bool allow = id.starts_with("allow-");
        const std::vector<std::string>& named = allow ? permission.allowed_commands : permission.denied_commands;
        const std::vector<std::string>& other = allow ? permission.denied_commands : permission.allowed_commands;
        // A failed ASSERT leaves this helper but not the calling test. It has to stand before
        // named[0] is read.
        ASSERT_EQ(named.size(), 1u) << module << " " << id;
        EXPECT_TRUE(other.empty()) << module << " " << id;
        // A framework command is named "plugin:<module>|<command>"; its permission names the command.
        std::string_view command = named[0];
        // One of the application's own commands does not split, so its bare name is compared as it
        // is. A framework command must also belong to the module whose manifest is being checked.
        if (auto framework = acl::split_framework_command(command)) {
            EXPECT_EQ("core:" + std::string(framework->module), module) << id;
            command = framework->command;
        }
        EXPECT_EQ(permission_id(allow ? "allow-" : "deny-", command), id) << module;
        EXPECT_TRUE(manifest.permissions.contains(permission_id(allow ? "deny-" : "allow-", command)))
            << module << " " << id << " has no counterpart";
    }
}

// The framework commands that a module's default set grants.
std::set<std::string> default_grants(std::string_view module)
{
    // The module must exist and have a default set, which is read below without a test. Since at()
    // throws for an unknown key, a default set that names a permission of another manifest would
    // fail the calling test.
    const acl::PermissionManifest& manifest = data().acl.at("core:" + std::string(module));
    std::set<std::string> commands;
    for (const std::string& id : manifest.default_set->permissions) {
        for (const std::string& command : manifest.permissions.at(id).allowed_commands)
            commands.insert(command);
    }
    return commands;
}

std::set<std::string> own_names()
{
    std::set<std::string> names;
    for (const webshell::Command& own : shell::command_table())
        names.insert(std::string(own.name));
    return names;
}

TEST(PermissionData, OwnManifestAllowsAndDeniesEachOwnNameAndNothingElse)
{
    // The own manifest has no sets, so a capability has to list its permissions one by one.
    const acl::PermissionManifest& own = data().acl.at(std::string(acl::APP_MANIFEST_KEY));
    EXPECT_FALSE(own.default_set);
    EXPECT_TRUE(own.sets.empty());
    expect_allow_and_deny_pairs(own, "own");
    // Names from both the allow and the deny lists are gathered and compared as a whole with the
    // command table. That catches a command without a permission as well as a permission for a
    // command that the table does not have.
    std::set<std::string> named;
    for (const auto& [id, permission] : own.permissions) {
        for (const auto& list : {permission.allowed_commands, permission.denied_commands})
            named.insert(list.begin(), list.end());
    }
    EXPECT_EQ(named, own_names());
    // One name is spelled out so that the dash rule is also checked against a literal and not just
    // against permission_id.
    EXPECT_EQ(own.permissions.at("allow-tulve-signin-forget-here").allowed_commands,
              std::vector<std::string>{"tulve_signin_forget_here"});
}

TEST(PermissionData, CoreDefaultsGrantOnlyAllowPermissionsOfTheirModule)
{
    for (const auto& [key, manifest] : data().acl) {
        // The plain key core has no colon and is skipped here. It holds no permissions of its own
        // and is checked at the end of the test.
        if (!key.starts_with("core:"))
            continue;
        // The trace adds the module's key to failures reported from inside the helper.
        SCOPED_TRACE(key);
        expect_allow_and_deny_pairs(manifest, key);
        ASSERT_TRUE(manifest.default_set);
        for (const std::string& id : manifest.default_set->permissions) {
            EXPECT_TRUE(id.starts_with("allow-")) << id;
            EXPECT_TRUE(manifest.permissions.contains(id)) << id;
        }
    }
    // Among the window and web-view mutators, only the framework's own toggles are granted.
    for (const char* mutator : {"set_title", "maximize", "close", "set_size", "set_fullscreen", "start_dragging"}) {
        // The permission has to exist and yet be absent from the defaults. Without the first
        // check, a misspelt command name would pass the second one for the wrong reason.
        EXPECT_TRUE(data().acl.at("core:window").permissions.contains(permission_id("allow-", mutator))) << mutator;
        EXPECT_FALSE(default_grants("window").contains(window_command(mutator))) << mutator;
    }
    EXPECT_TRUE(default_grants("window").contains(window_command("internal_toggle_maximize")));
    EXPECT_TRUE(default_grants("webview").contains(acl::framework_command_name("webview", "internal_toggle_devtools")));
    EXPECT_FALSE(default_grants("webview").contains(acl::framework_command_name("webview", "set_webview_zoom")));

    const acl::PermissionManifest& core = data().acl.at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set);
    // The set only points at the default sets of nine modules, by their qualified names. Vectors
    // are compared, so the order counts too.
    EXPECT_EQ(core.default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionData, CapabilityGrantsTheOwnNamesAndTheCoreDefaultsWithTheSameFourGrants)
{
    const acl::Capability& capability = data().capability;
    EXPECT_TRUE(capability.denied.empty());
    // The expected set is the union of the own commands and the default grants of the nine
    // modules. The comparison below therefore fails both for a command that was lost and for one
    // that was granted in addition.
    std::set<std::string> expected = own_names();
    for (const char* module : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
        const std::set<std::string> granted = default_grants(module);
        expected.insert(granted.begin(), granted.end());
    }
    std::set<std::string> allowed;
    for (const auto& [command, grants] : capability.allowed)
        allowed.insert(command);
    EXPECT_EQ(allowed, expected);

    const std::vector<std::string> windows{"main", "tulve-battle-*", "private-*"};
    for (const auto& [command, grants] : capability.allowed) {
        // The four grants are local content and then three remote patterns, in a fixed order. The
        // count is asserted first because the next lines index up to 3.
        ASSERT_EQ(grants.size(), 4u) << command;
        EXPECT_TRUE(grants[0].origin.is_local()) << command;
        EXPECT_EQ(grants[1].origin.remote_pattern()->text(), settings::ECOSYSTEM_ORIGIN) << command;
        EXPECT_EQ(grants[2].origin.remote_pattern()->text(), settings::SECOND_HOST_ORIGIN) << command;
        EXPECT_EQ(grants[3].origin.remote_pattern()->text(), settings::MAKER_SUBDOMAINS_ORIGIN) << command;
        for (const acl::CommandGrant& grant : grants) {
            // The window patterns are compared as texts and in order, since the pattern objects
            // hold more than the text they were made from.
            std::vector<std::string> texts;
            for (const acl::WindowPattern& pattern : grant.windows)
                texts.push_back(pattern.text());
            EXPECT_EQ(texts, windows) << command;
            EXPECT_TRUE(grant.webviews.empty()) << command;
        }
    }
}

acl::AddressParts address(std::string scheme, std::string host, std::optional<std::uint16_t> port = {})
{
    return acl::AddressParts{
        .scheme = std::move(scheme), .username = "", .password = "", .hostname = std::move(host), .port = port};
}

CallerPage https_page(std::string host)
{
    return CallerPage::remote(address("https", std::move(host)));
}

// The command is a std::string because some rows build theirs at run time from a module and a
// name, while the other texts are literals.
struct CheckCase {
    const char* name;
    std::string command;
    const char* window;
    CallerPage page;
    Access expected;
};

TEST(PermissionData, AccessCheckOverWindowsOriginsAndCommands)
{
    const std::string app_host(settings::APP_HOST);
    const std::string domain(settings::MAKER_DOMAIN);
    // Most rows change one thing against a granted row: the label, the host, the scheme or the
    // command. The command must match byte for byte, so TTS_STOP, a trailing blank and inner_size
    // without its module prefix are refused. The check knows nothing of handlers, so a granted
    // name passes even where no handler exists. A port other than the default is accepted because
    // the patterns name none.
    const CheckCase cases[] = {
        {"main on the app host", "tulve_signin_state", "main", https_page(app_host), Access::Granted},
        {"extra window label", "tulve_signin_state", "tulve-game", https_page(app_host), Access::Refused},
        {"extra window framework query", window_command("inner_size"), "tulve-game", https_page(app_host),
         Access::Refused},
        {"battle window", "tts_speak", "tulve-battle-7", https_page(app_host), Access::Granted},
        {"private with empty tail", "tts_speak", "private-", https_page(app_host), Access::Granted},
        {"longer label", "tts_speak", "mainx", https_page(app_host), Access::Refused},
        {"capital label", "tts_speak", "MAIN", https_page(app_host), Access::Refused},
        {"battle without dash", "tts_speak", "tulve-battle", https_page(app_host), Access::Refused},
        {"second host", "tts_speak", "main", https_page(std::string(settings::SECOND_HOST)), Access::Granted},
        {"deep subdomain", "tts_speak", "main", https_page("a.b." + domain), Access::Granted},
        {"bare maker domain", "tts_speak", "main", https_page(domain), Access::Refused},
        {"plain http", "tts_speak", "main", CallerPage::remote(address("http", app_host)), Access::Refused},
        {"foreign host", "tts_speak", "main", https_page("example.com"), Access::Refused},
        {"maker domain as a label", "tts_speak", "main", https_page(domain + ".example.com"), Access::Refused},
        {"other port", "tts_speak", "main", CallerPage::remote(address("https", app_host, 8443)), Access::Granted},
        {"unparsable address", "tts_speak", "main", CallerPage::unparsable(), Access::Refused},
        {"local content", "tulve_app_ready", "main", CallerPage::local(), Access::Granted},
        {"local content, other window", "tulve_app_ready", "tulve-game", CallerPage::local(), Access::Refused},
        {"window query", window_command("is_maximized"), "main", https_page(app_host), Access::Granted},
        {"maximize toggle", window_command("internal_toggle_maximize"), "main", https_page(app_host),
         Access::Granted},
        {"devtools toggle", acl::framework_command_name("webview", "internal_toggle_devtools"), "main",
         https_page(app_host), Access::Granted},
        {"window mutator", window_command("set_title"), "main", https_page(app_host), Access::Refused},
        {"window maximize", window_command("maximize"), "main", https_page(app_host), Access::Refused},
        {"webview mutator", acl::framework_command_name("webview", "set_webview_zoom"), "main",
         https_page(app_host), Access::Refused},
        {"app show", acl::framework_command_name("app", "show"), "main", https_page(app_host), Access::Refused},
        {"tray passes the check", acl::framework_command_name("tray", "new"), "main", https_page(app_host),
         Access::Granted},
        {"name without a handler", "vudo_devtools", "main", https_page(app_host), Access::Granted},
        {"unknown name", "tulve_unknown", "main", https_page(app_host), Access::Refused},
        {"name in another case", "TTS_STOP", "main", https_page(app_host), Access::Refused},
        {"name with a trailing blank", "tts_stop ", "main", https_page(app_host), Access::Refused},
        {"bare framework command", "inner_size", "main", https_page(app_host), Access::Refused},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(check(c.command, c.window, c.page), c.expected) << c.name;
}

// The same check from addresses as the URL parser gives them, which is how the framework builds
// the calling page.
TEST(PermissionData, AccessCheckFromParsedAddresses)
{
    // If even a plain address gives no result, the test is skipped, so a parser that is not ready
    // does not look like a fault in the permission data.
    if (!url::parse("https://example.com/"))
        GTEST_SKIP() << "the URL parser does not parse yet";

    const std::string app_host(settings::APP_HOST);
    const std::string domain(settings::MAKER_DOMAIN);
    struct Case {
        std::string address;
        Access expected;
    };
    std::string upper_host = app_host;
    // std::toupper needs a value in the range of unsigned char, and passing a negative char would
    // be undefined behaviour. Hence the parameter type of the lambda.
    std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Capitals in the host, a named default port, user info, a path, a query and a fragment must
    // not change the verdict, while the scheme and the host's exact ending must.
    const Case cases[] = {
        {"https://" + app_host + "/app/dorvantel?standalone=1", Access::Granted},
        {"https://" + upper_host + "/", Access::Granted},
        {"https://" + app_host + ":443/", Access::Granted},
        {"https://user:secret@" + app_host + "/", Access::Granted},
        {"https://a.b." + domain + "/any/path?q=1#f", Access::Granted},
        {"https://" + app_host + ":8443/", Access::Granted},
        {"http://" + app_host + "/", Access::Refused},
        {"https://" + domain + "/", Access::Refused},
        {"https://" + domain + ".example.com/", Access::Refused},
        {"https://evil" + domain + "/", Access::Refused},
    };
    for (const Case& c : cases) {
        std::optional<url::Url> parsed = url::parse(c.address);
        ASSERT_TRUE(parsed) << c.address;
        // The parsed address goes straight into CallerPage::remote, so its conversion is tested
        // along with the check.
        EXPECT_EQ(check("tulve_signin_state", "main", CallerPage::remote(*parsed)), c.expected) << c.address;
    }
}

} // namespace
