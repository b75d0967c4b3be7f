#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include <base/fault.hpp>
#include <shared_signin/directory.hpp>
#include <url/url.hpp>

#include "browsing_data.hpp"
#include "signin/commands.hpp"
#include "signin/signin.hpp"

namespace signin {

namespace {

constexpr std::chrono::milliseconds WATCH_INTERVAL {1500};
constexpr std::string_view SIGNED_OUT_ELSEWHERE =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// What the clearing's completion needs: the view, which may be gone by then, and the address.
struct PendingLoad {
    GWeakRef view;
    std::optional<std::string> address;

    PendingLoad(WebKitWebView* web_view, std::optional<std::string> then_load) : address(std::move(then_load))
    {
        g_weak_ref_init(&view, web_view);
    }
    ~PendingLoad() { g_weak_ref_clear(&view); }
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    void load()
    {
        if (!address)
            return;
        if (gpointer object = g_weak_ref_get(&view)) {
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(object), address->c_str());
            g_object_unref(object);
        }
    }
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
    // A failed clearing is not reported; the address is loaded all the same.
    (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
    pending->load();
}

void signed_out_watcher(webshell::Window window, std::string start_address)
{
    for (;;) {
        std::this_thread::sleep_for(WATCH_INTERVAL);
        if (!signed_out_watch_tick(window, start_address))
            return;
    }
}

} // namespace

base::Result<void> clear_browsing_data(const webshell::Window& window, std::optional<std::string> then_load)
{
    return window.run([then_load = std::move(then_load)](GtkWindow*, WebKitWebView* view) mutable {
        auto pending = std::make_unique<PendingLoad>(view, std::move(then_load));
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view);
        if (!manager) {
            pending->load();
            return;
        }
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          pending.release());
    });
}

bool signed_out_watch_tick(const webshell::Window& window, const std::string& start_address)
{
    std::int64_t stamp = shared_signin::read_signed_out_at(shared_signin::shared_signin_dir());
    if (claim_signed_out_stamp(stamp)) {
        signin_log(SIGNED_OUT_ELSEWHERE);
        if (auto start = url::parse(start_address))
            return clear_browsing_data(window, start->href()).has_value();
        (void)clear_browsing_data(window, std::nullopt);
    }
    // Whether the window still answers.
    return window.run([](GtkWindow*, WebKitWebView*) {}).has_value();
}

void watch_for_sign_out(const webshell::Window& main_window, const std::string& start_address)
{
    main_window.on_event([window = main_window, start_address](webshell::WindowEventKind kind) {
        if (kind == webshell::WindowEventKind::Focused)
            (void)signed_out_watch_tick(window, start_address);
    });
    try {
        std::thread(signed_out_watcher, main_window, start_address).detach();
    } catch (const std::system_error&) {
        base::internal_fault("failed to spawn thread");
    }
}

} // namespace signin
