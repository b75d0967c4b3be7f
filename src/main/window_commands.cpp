#include "window_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <glib.h>

#include <base/process.hpp>
#include <url/url.hpp>
#include <webshell/app.hpp>
#include <webshell/args.hpp>

#include <scripts/bridge_script.hpp>
#include "answers.hpp"
#include "startup.hpp"

namespace shell {

namespace {

constexpr std::string_view EXTRA_WINDOW_LABEL = "tulve-game";
constexpr std::size_t EXTRA_WINDOW_LABEL_MAX_CHARS = 48;
constexpr std::string_view EXTRA_WINDOW_TITLE = "تولو";
// The longest window title kept, in bytes of UTF-8: far more than a title bar shows, and far
// less than the X server refuses (a refused title ends the program).
constexpr std::size_t WINDOW_TITLE_MAX_BYTES = 64 * 1024;

struct SizeLimits {
    double default_width, min_width, max_width;
    double default_height, min_height, max_height;
};
constexpr SizeLimits CTL_SIZE{1280, 320, 7680, 800, 240, 4320};
constexpr SizeLimits NEW_WINDOW_SIZE{1280, 480, 7680, 800, 360, 4320};

// Raised to the minimum first, then lowered to the maximum.
double limit(std::optional<double> value, double fallback, double low, double high)
{
    return std::min(std::max(value.value_or(fallback), low), high);
}

enum class HostRule { Ok, BadAddress, ForeignHost };

// The address parses, is https, and has the panel's host.
HostRule check_host(const std::optional<url::Url>& address, const url::Url& panel)
{
    if (!address)
        return HostRule::BadAddress;
    if (address->scheme() != "https" || !address->host() || address->host() != panel.host())
        return HostRule::ForeignHost;
    return HostRule::Ok;
}

std::string clean_label(const std::optional<std::string>& requested)
{
    std::string label;
    for (char c : requested.value_or(std::string(EXTRA_WINDOW_LABEL))) {
        if (label.size() == EXTRA_WINDOW_LABEL_MAX_CHARS)
            break;
        if (g_ascii_isalnum(c) || c == '_' || c == '-')
            label += c;
    }
    return label.empty() ? std::string(EXTRA_WINDOW_LABEL) : label;
}

// A title longer than the bound is cut at the last character boundary within it.
std::string bounded_title(std::string title)
{
    if (title.size() <= WINDOW_TITLE_MAX_BYTES)
        return title;
    std::size_t cut = WINDOW_TITLE_MAX_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
        --cut;
    title.resize(cut);
    return title;
}

} // namespace

webshell::Task<webshell::CommandResult> tulve_window_ctl(webshell::Invocation& call)
{
    webshell::ArgReader args(call);
    auto op = args.text("op");
    if (!op)
        co_return webshell::command_error(op.error());
    auto width = args.optional_number("width");
    if (!width)
        co_return webshell::command_error(width.error());
    auto height = args.optional_number("height");
    if (!height)
        co_return webshell::command_error(height.error());

    const webshell::Window& window = call.window();
    if (*op == "size") {
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        auto resized = window.set_inner_size(limit(*width, CTL_SIZE.default_width, CTL_SIZE.min_width, CTL_SIZE.max_width),
                                             limit(*height, CTL_SIZE.default_height, CTL_SIZE.min_height, CTL_SIZE.max_height));
        if (!resized)
            co_return answer(resized);
        (void)window.center();
        co_return nullptr;
    }
    if (*op == "close")
        co_return answer(window.close());
    if (*op == "front") {
        (void)window.show();
        co_return answer(window.focus());
    }
    if (*op == "framed")
        co_return answer(window.set_decorations(true));
    if (*op == "frameless")
        co_return answer(window.set_decorations(false));
    if (*op == "maximize")
        co_return answer(window.maximize());
    if (*op == "fullscreen")
        co_return answer(window.set_fullscreen(true));
    co_return webshell::command_error("tulve_window_ctl: unknown op");
}

webshell::Task<webshell::CommandResult> tulve_open_window(webshell::Invocation& call)
{
    webshell::ArgReader args(call);
    auto address = args.text("url");
    if (!address)
        co_return webshell::command_error(address.error());
    auto width = args.optional_number("width");
    if (!width)
        co_return webshell::command_error(width.error());
    auto height = args.optional_number("height");
    if (!height)
        co_return webshell::command_error(height.error());
    auto label = args.optional_text("label");
    if (!label)
        co_return webshell::command_error(label.error());
    auto title = args.optional_text("title");
    if (!title)
        co_return webshell::command_error(title.error());

    auto panel = url::parse(PANEL_URL);
    if (!panel)
        co_return webshell::command_error("tulve_open_window: no panel address");
    auto parsed = url::parse(*address);
    switch (check_host(parsed, *panel)) {
    case HostRule::BadAddress: co_return webshell::command_error("tulve_open_window: bad address");
    case HostRule::ForeignHost: co_return webshell::command_error("tulve_open_window: foreign host refused");
    case HostRule::Ok: break;
    }

    webshell::App& app = call.app();
    std::string clean = clean_label(*label);
    auto bring_to_front = [](const webshell::Window& existing) {
        (void)existing.show();
        (void)existing.focus();
    };
    if (auto existing = app.window(clean)) {
        bring_to_front(*existing);
        co_return nullptr;
    }

    webshell::WindowBuilder builder;
    builder.label = clean;
    builder.address = webshell::RemotePage{std::move(*parsed)};
    builder.title = bounded_title(title->value_or(std::string(EXTRA_WINDOW_TITLE)));
    builder.width = limit(*width, NEW_WINDOW_SIZE.default_width, NEW_WINDOW_SIZE.min_width, NEW_WINDOW_SIZE.max_width);
    builder.height = limit(*height, NEW_WINDOW_SIZE.default_height, NEW_WINDOW_SIZE.min_height, NEW_WINDOW_SIZE.max_height);
    builder.focused = true;
    builder.init_scripts.push_back(extra_init_script(scripts::BRIDGE_SCRIPT));
    auto built = app.build_window(std::move(builder));
    if (!built) {
        // Another call may have opened a window with this label since the look-up above; it is
        // the window this call asked for.
        if (auto existing = app.window(clean)) {
            bring_to_front(*existing);
            co_return nullptr;
        }
        co_return webshell::command_error(built.error().message);
    }
    (void)built->focus();
    co_return nullptr;
}

webshell::CommandResult tulve_open_app_window(webshell::Invocation& call)
{
    auto address = webshell::ArgReader(call).text("url");
    if (!address)
        return webshell::command_error(address.error());

    auto panel = url::parse(PANEL_URL);
    if (!panel)
        return webshell::command_error("tulve_open_app_window: no panel address");
    auto parsed = url::parse(*address);
    switch (check_host(parsed, *panel)) {
    case HostRule::BadAddress: return webshell::command_error("bad address");
    case HostRule::ForeignHost: return webshell::command_error("foreign host refused");
    case HostRule::Ok: break;
    }

    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return webshell::command_error(error.message());

    // The new instance is not waited for; the event loop reaps it so that no zombie is left.
    return answer(base::start_detached({.argv = {executable.string(), parsed->href()}, .search_path = false}));
}

} // namespace shell
