#include <optional>
#include <string>

#include <base/fault.hpp>
#include <base/gobject.hpp>
#include <url/url.hpp>

#include <scripts/bridge_script.hpp>
#include <signin/commands.hpp>
#include <signin/signin.hpp>
#include <transfer/slot.hpp>
#include "shell.hpp"
#include "startup.hpp"

namespace shell {

namespace {

void enable_media_settings(WebKitWebView* view)
{
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings)
        return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

struct PermissionHookData {
    std::optional<std::string> start_host;
    webshell::Window window;
};

gboolean answer_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    const auto& hook = *static_cast<PermissionHookData*>(data);
    auto deny = [&] {
        webkit_permission_request_deny(request);
        return TRUE;
    };
    // The request comes from the document that the view has committed, which is not always the
    // one its address names (a navigation that failed names its target while the page before it
    // still runs).
    auto address = hook.window.committed_address();
    if (!address || !address->host() || !hook.start_host || *address->host() != *hook.start_host)
        return deny();
    GType type = G_OBJECT_TYPE(request);
    if (g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
        g_type_is_a(type, webkit_user_media_permission_request_get_type())) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return deny();
}

void connect_permission_hook(std::optional<std::string> start_host, const webshell::Window& window, WebKitWebView* view)
{
    g_signal_connect_data(
        view, "permission-request", G_CALLBACK(answer_permission_request),
        new PermissionHookData{std::move(start_host), window},
        [](gpointer data, GClosure*) { delete static_cast<PermissionHookData*>(data); }, GConnectFlags(0));
}

} // namespace

base::Result<void> setup_shell(webshell::App& app, SetupArgs args)
{
    // The two downloads, empty until a page begins one.
    app.manage_new<transfer::UpdateSlot>();
    app.manage_new<transfer::KavsenSlot>();

    // When the shared sign-in gives a hand-off address, the window opens it in place of the start
    // address; the init script keeps naming the start address either way.
    const std::string window_address = signin::start_shared_signin(args.start_url).value_or(args.start_url);

    webshell::WindowBuilder builder;
    builder.label = std::string(MAIN_WINDOW_LABEL);
    builder.title = args.title;
    builder.width = 1280;
    builder.height = 800;
    builder.min_size = {480, 360};
    if (begins_with_http(window_address)) {
        auto parsed = url::parse(window_address);
        if (!parsed)
            base::internal_fault("invalid start address");
        builder.address = webshell::RemotePage{std::move(*parsed)};
    } else {
        builder.address = webshell::LocalPage{"index.html"};
    }
    builder.init_scripts.push_back(main_init_script(args.start_url, boot_language(), scripts::BRIDGE_SCRIPT));

    auto window = app.build_window(std::move(builder));
    if (!window)
        return tl::unexpected(window.error());

    (void)window->run([](GtkWindow*, WebKitWebView* view) { enable_media_settings(view); });

    if (begins_with_http(args.start_url)) {
        std::optional<std::string> start_host;
        if (auto start = url::parse(args.start_url))
            start_host = start->host();
        (void)window->run([&](GtkWindow*, WebKitWebView* view) { connect_permission_hook(start_host, *window, view); });
    }

    if (signin::shared_signin_enabled())
        signin::watch_for_sign_out(*window, args.start_url);
    return {};
}

} // namespace shell
