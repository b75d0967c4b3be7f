#include "webshell/app.hpp"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <sys/random.h>

#include <base/fault.hpp>
#include <base/gobject.hpp>

#include "assets.hpp"
#include "core/core.hpp"
#include "ipc_scheme.hpp"
#include "message.hpp"
#include "reply_channel.hpp"
#include "webshell/gui.hpp"
#include "window_state.hpp"

template <>
struct base::RefTraits<WebKitUserScript> {
    static WebKitUserScript* ref(WebKitUserScript* script) { return webkit_user_script_ref(script); }
    static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

namespace webshell {

namespace {

constexpr const char* IPC_HANDLER = "__webshell_ipc";
constexpr std::string_view KEY_PLACEHOLDER = "__WEBSHELL_INVOKE_KEY__";
// Every message of the page API begins with its key: {"k":"<key>",...
constexpr std::string_view KEY_OPENING = R"({"k":")";
constexpr std::string_view ACL_REFUSAL = "Command {} not allowed by ACL";

std::string random_key()
{
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0)
            base::internal_fault("unable to read random bytes for the invoke key");
        filled += static_cast<size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += HEX[b >> 4];
        key += HEX[b & 15];
    }
    return key;
}

// Compares in time that does not depend on where the texts differ.
bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The script that hands an event to the page's listeners.
std::string delivery_script(std::string_view event, std::string_view payload_json)
{
    return "window.__WEBSHELL_IPC__&&window.__WEBSHELL_IPC__.deliver(" + Json(event).dump() + "," +
           std::string(payload_json) + ");";
}

std::string format_message(std::string_view pattern, std::string_view value)
{
    std::string text(pattern);
    if (auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// Same scheme, host and port, both with a host.
bool same_origin(const url::Url& a, const url::Url& b)
{
    return a.scheme() == b.scheme() && a.host() && a.host() == b.host() && a.port() == b.port();
}

// A document's page API registers its identity when the document starts, before any script of
// the page runs. Messages of one web process arrive in the order they were sent, after that
// process's commit of the document, so the first registration after a commit from a page of the
// committed origin is the committed document's own; later ones are ignored.
void register_document(ShownDocument& shown, const std::string& identity, const std::string& address)
{
    if (!shown.identity.empty() || !shown.committed || identity.empty())
        return;
    auto page = url::parse(address);
    if (page && same_origin(*page, *shown.committed))
        shown.identity = identity;
}

// The page that sent a call, when it is the document that the window shows and its address has
// the committed origin; nothing for a call of any other document (one that the window has left,
// or one still running while the window loads another). The address is parsed only when it is
// not the one judged last.
std::shared_ptr<const CallerPage> shown_sender(ShownDocument& shown, std::string_view identity, std::string_view address)
{
    if (shown.identity.empty() || !same_key(identity, shown.identity) || !shown.committed)
        return nullptr;
    JudgedAddress& judged = shown.judged;
    if (judged.page && judged.address == address)
        return judged.page;
    auto page = url::parse(address);
    if (!page || !same_origin(*page, *shown.committed))
        return nullptr;
    auto sender = std::make_shared<CallerPage>();
    sender->local = page->scheme() == LOCAL_SCHEME;
    sender->address = std::move(page);
    judged = JudgedAddress{std::string(address), sender, {}};
    return sender;
}

constexpr std::size_t MAX_JUDGED_COMMANDS = 256;

// The access check's verdict for the judged address, asked of the manifest once per command.
bool granted(JudgedAddress& judged, const std::string& command, const std::string& label, const AccessCheck& access)
{
    if (auto known = judged.granted.find(command); known != judged.granted.end())
        return known->second;
    bool verdict = access && access(command, label, *judged.page);
    // The names a page sends are its own to choose: only so many are remembered.
    if (judged.granted.size() < MAX_JUDGED_COMMANDS)
        judged.granted.emplace(command, verdict);
    return verdict;
}

// The holder of a window's state in GLib signal data.
using StateHolder = std::shared_ptr<WindowState>;

void free_state_holder(gpointer data, GClosure*)
{
    delete static_cast<StateHolder*>(data);
}

// The first `length` UTF-16 units of a string value, as UTF-8.
std::string head_of(JSCValue* value, size_t length)
{
    auto head = base::GObjectPtr<JSCValue>::adopt(jsc_value_object_invoke_method(
        value, "slice", G_TYPE_INT, 0, G_TYPE_INT, static_cast<int>(length), G_TYPE_NONE));
    if (!head || !jsc_value_is_string(head.get()))
        return {};
    base::GCharPtr text(jsc_value_to_string(head.get()));
    return text ? std::string(text.get()) : std::string();
}

// Messages of the page API are short (a large argument travels as a request of the framework's
// scheme): a text up to this long is read whole at once, the cheapest check there is. Only a
// longer one is first checked for the key on its head.
constexpr int SHORT_MESSAGE = 16 * 1024;

// A string value's length in UTF-16 units, asked without reading the string.
int string_length(JSCValue* value)
{
    auto length = base::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    return length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : INT_MAX;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    const StateHolder& state = *static_cast<StateHolder*>(data);
    if (!state->alive.load() || !jsc_value_is_string(value))
        return FALSE;
    // Only the head of a long text is read until it shows the key: a message without it is
    // dropped for the price of a few bytes, however long it is.
    if (string_length(value) > SHORT_MESSAGE && !state->app->has_invoke_key(head_of(value, state->app->keyed_head_size())))
        return FALSE;
    base::GCharPtr text(jsc_value_to_string(value));
    auto channel = std::make_shared<ReplyChannel>(reply, jsc_value_get_context(value));
    state->app->handle_message(state, text ? std::string_view(text.get()) : std::string_view(), std::move(channel));
    return TRUE;
}

void notify(const StateHolder& state, WindowEventKind kind)
{
    // A listener may add listeners; walk a copy.
    auto listeners = state->listeners;
    for (auto& listener : listeners)
        listener(kind);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    notify(*static_cast<StateHolder*>(data), WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    notify(*static_cast<StateHolder*>(data), WindowEventKind::Unfocused);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    notify(*static_cast<StateHolder*>(data), WindowEventKind::CloseRequested);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    const StateHolder& state = *static_cast<StateHolder*>(data);
    if (!state->alive.exchange(false))
        return;
    notify(state, WindowEventKind::Destroyed);
    // Disconnect the IPC handler first, so that no message arrives for a window being torn down.
    if (state->content) {
        for (gulong id : state->content_handlers)
            g_signal_handler_disconnect(state->content.get(), id);
        state->content_handlers.clear();
        state->content.reset();
    }
    state->listeners.clear();
    state->view = nullptr;
    state->window = nullptr;
    state->app->forget_window(state);
}

// A newly committed document of the top frame: no registration stands for it until its own
// page API registers.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const StateHolder& state = *static_cast<StateHolder*>(data);
    state->shown = ShownDocument{};
    if (const char* uri = webkit_web_view_get_uri(view))
        state->shown.committed = url::parse(uri);
    if (state->alive.load())
        state->app->notify_app_event("page-committed", Json{{"label", state->label}});
}

// The web process ended: its documents are gone.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    (*static_cast<StateHolder*>(data))->shown = ShownDocument{};
}

gulong connect_state(gpointer instance, const char* signal, GCallback callback, const StateHolder& state)
{
    return g_signal_connect_data(instance, signal, callback, new StateHolder(state), free_state_holder, GConnectFlags(0));
}

} // namespace

struct App::Loop {
    base::GObjectPtr<GMainLoop> loop;
    std::atomic<bool> running{false};
    int exit_code = 0;
};

base::Result<std::unique_ptr<App>> App::create(AppBuilder builder)
{
    // The application identifier names the windows (X11 WM_CLASS, Wayland app id), so that the
    // desktop matches them to the application's launcher entry whatever the executable is called.
    const std::string& identifier = builder.manifest.config.identifier;
    if (!identifier.empty())
        g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return base::fail("failed to initialise GTK: no display");
    if (!identifier.empty())
        gdk_set_program_class(identifier.c_str());
    if (!builder.invoke || !builder.setup)
        return base::fail("the application needs an invoke handler and a setup hook");
    std::unique_ptr<App> app(new App(std::move(builder)));
    register_asset_protocol(webkit_web_context_get_default(), app->m_manifest.assets,
                            [target = app.get()](WebKitURISchemeRequest* request) { target->handle_scheme_request(request); });

    const WindowIcon& icon = app->m_manifest.default_icon;
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
        auto bytes = base::GObjectPtr<GBytes>::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
        auto pixbuf = base::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
        gtk_window_set_default_icon(pixbuf.get());
    }
    return app;
}

App::App(AppBuilder builder)
    : m_manifest(std::move(builder.manifest))
    , m_plugins(std::move(builder.plugins))
    , m_invoke(std::move(builder.invoke))
    , m_setup(std::move(builder.setup))
    , m_invoke_key(random_key())
    , m_loop(std::make_unique<Loop>())
{
}

App::~App() = default;

int App::run()
{
    mark_gui_thread();
    m_loop->loop = base::GObjectPtr<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
    m_loop->running.store(true);
    if (auto setup = m_setup(*this); !setup)
        base::internal_fault("Failed to setup app: " + setup.error().message);
    m_setup = nullptr;
    g_main_loop_run(m_loop->loop.get());
    m_loop->running.store(false);
    return m_loop->exit_code;
}

bool App::request_exit(int code)
{
    if (!m_loop->running.load())
        return false;
    post_to_gui([loop = m_loop.get(), code] {
        loop->exit_code = code;
        g_main_loop_quit(loop->loop.get());
    });
    return true;
}

std::string App::page_scripts() const
{
    std::string scripts;
    for (std::string_view script : m_manifest.global_api_scripts) {
        scripts += replace_all(std::string(script), KEY_PLACEHOLDER, m_invoke_key);
        scripts += '\n';
    }
    return scripts;
}

base::Result<Window> App::build_window(WindowBuilder builder)
{
    auto built = call_on_gui([this, builder = std::move(builder)]() mutable { return build_window_on_gui(std::move(builder)); });
    if (!built)
        return base::fail("the event loop is not running");
    return std::move(*built);
}

base::Result<Window> App::build_window_on_gui(WindowBuilder builder)
{
    if (builder.label.empty())
        return base::fail("a window needs a label");
    if (window(builder.label))
        return base::fail("a webview with label `" + builder.label + "` already exists");

    auto state = std::make_shared<WindowState>();
    state->app = this;
    state->label = builder.label;

    state->content = base::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(state->content.get(), IPC_HANDLER,
                                                                                 nullptr))
        return base::fail("failed to register the IPC handler");
    state->content_handlers.push_back(connect_state(
        state->content.get(), "script-message-with-reply-received::__webshell_ipc", G_CALLBACK(on_script_message), state));

    auto add_script = [&](const std::string& source) {
        auto script = base::GObjectPtr<WebKitUserScript>::adopt(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(state->content.get(), script.get());
    };
    if (m_manifest.config.global_api)
        add_script(page_scripts());
    for (const auto& source : builder.init_scripts)
        add_script(source);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", state->content.get(), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    state->view = WEBKIT_WEB_VIEW(view);

    gtk_window_set_title(GTK_WINDOW(window), builder.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(builder.width)),
                                static_cast<int>(std::lround(builder.height)));
    if (builder.min_size) {
        auto [min_width, min_height] = *builder.min_size;
        gtk_widget_set_size_request(view, static_cast<int>(min_width), static_cast<int>(min_height));
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(min_width);
        hints.min_height = static_cast<int>(min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The web view fills a vertical box, above which a window menu bar can be put.
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(layout), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);

    connect_state(view, "load-changed", G_CALLBACK(on_load_changed), state);
    connect_state(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);

    connect_state(window, "destroy", G_CALLBACK(on_destroy), state);
    connect_state(window, "focus-in-event", G_CALLBACK(on_focus_in), state);
    connect_state(window, "focus-out-event", G_CALLBACK(on_focus_out), state);
    connect_state(window, "delete-event", G_CALLBACK(on_delete), state);

    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.push_back(state);
    }

    std::string address = std::visit(
        [](const auto& page) -> std::string {
            using Page = std::decay_t<decltype(page)>;
            if constexpr (std::is_same_v<Page, RemotePage>)
                return page.address.href();
            else
                return std::string(LOCAL_SCHEME) + "://localhost/" + page.path;
        },
        builder.address);
    webkit_web_view_load_uri(state->view, address.c_str());
    notify_app_event("window-created", Json{{"label", state->label}});

    gtk_widget_show_all(window);
    if (builder.focused) {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(view);
    }
    return Window(state);
}

std::optional<Window> App::window(std::string_view label) const
{
    std::lock_guard lock(m_windows_mutex);
    for (const auto& state : m_windows) {
        if (state->label == label && state->alive.load())
            return Window(state);
    }
    return std::nullopt;
}

std::vector<Window> App::windows() const
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<Window> all;
    for (const auto& state : m_windows) {
        if (state->alive.load())
            all.emplace_back(state);
    }
    return all;
}

void App::forget_window(const std::shared_ptr<WindowState>& state)
{
    bool last = false;
    {
        std::lock_guard lock(m_windows_mutex);
        std::erase(m_windows, state);
        last = m_windows.empty();
    }
    if (is_gui_thread())
        notify_app_event("window-destroyed", Json{{"label", state->label}});
    if (last && m_loop->running.load())
        request_exit(0);
}

void App::emit(std::string_view event, const Json& payload)
{
    emit_serialized(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_serialized(std::string_view event, std::string_view payload_json)
{
    post_to_gui([this, script = delivery_script(event, payload_json)] {
        for (const Window& target : windows()) {
            if (WebKitWebView* view = target.web_view())
                webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

void App::emit_to(const Window& window, std::string_view event, const Json& payload)
{
    std::string script = delivery_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    post_to_gui([window, script = std::move(script)] {
        if (WebKitWebView* view = window.web_view())
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void App::on_app_event(AppEventListener listener)
{
    m_app_listeners.push_back(std::move(listener));
}

void App::notify_app_event(std::string_view event, const Json& payload)
{
    // A listener may add listeners; walk a copy.
    auto listeners = m_app_listeners;
    for (auto& listener : listeners)
        listener(event, payload);
}

bool App::has_invoke_key(std::string_view text) const
{
    if (!text.starts_with(KEY_OPENING) || text.size() < keyed_head_size())
        return false;
    text.remove_prefix(KEY_OPENING.size());
    return same_key(text.substr(0, m_invoke_key.size()), m_invoke_key) && text[m_invoke_key.size()] == '"';
}

size_t App::keyed_head_size() const
{
    return KEY_OPENING.size() + m_invoke_key.size() + 1;
}

void App::handle_message(const std::shared_ptr<WindowState>& state, std::string_view text, std::shared_ptr<ReplyChannel> reply)
{
    // A message without the framework's key did not come from the framework's page script (a
    // sub-frame, or a page posting to the handler itself): it is dropped unanswered, before the
    // rest of it is read.
    if (!has_invoke_key(text))
        return;
    auto message = read_page_message(text);
    if (!message)
        return;
    handle_call(state, *message, std::move(reply));
}

std::shared_ptr<WindowState> App::state_of(WebKitWebView* view) const
{
    std::lock_guard lock(m_windows_mutex);
    for (const auto& state : m_windows) {
        if (state->view == view && state->alive.load())
            return state;
    }
    return nullptr;
}

void App::handle_scheme_request(WebKitURISchemeRequest* request)
{
    // A request that is dropped is answered by its channel's end, so that no fetch waits.
    auto reply = std::make_shared<ReplyChannel>(request, request_origin(request));
    std::shared_ptr<WindowState> state = state_of(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!state || !method || std::string_view(method) != "POST")
        return;
    // The body's first line must show the key before the rest of the body is read.
    auto call = read_scheme_call(request, [this](std::string_view head) { return has_invoke_key(head); });
    if (!call)
        return;
    auto message = read_page_message(call->head);
    if (!message || !message->large || !message->args || !message->args->is_object())
        return;
    // The large text goes into the arguments by move: it is not copied again.
    (*message->args)[*message->large] = std::move(call->large);
    handle_call(state, *message, std::move(reply));
}

void App::handle_call(const std::shared_ptr<WindowState>& state, PageMessage& message, std::shared_ptr<ReplyChannel> reply)
{
    const std::optional<std::string>& identity = message.document;
    const std::optional<std::string>& address = message.address;
    if (!identity || !address)
        return;
    if (message.registration)
        return register_document(state->shown, *identity, *address);
    if (!message.command)
        return;
    const std::string& command = *message.command;

    auto refuse = [&](std::string error) {
        if (reply->claim())
            reply->send(command_error(std::move(error)));
    };

    // The call is judged by the document that sent it, which must be the one the window shows;
    // the access check then judges that document's own address.
    std::shared_ptr<const CallerPage> sender = shown_sender(state->shown, *identity, *address);
    if (!sender || !granted(state->shown.judged, command, state->label, m_manifest.access))
        return refuse(format_message(ACL_REFUSAL, command));

    Payload payload = Json::object();
    if (message.bytes) {
        auto decoded = decode_base64_payload(*message.bytes);
        if (!decoded)
            return refuse("invalid bytes payload");
        payload = Bytes{std::move(*decoded)};
    } else if (message.args) {
        payload = std::move(*message.args);
    }

    Invocation call(*this, command, std::move(payload), Window(state), std::move(sender), reply);
    if (command.starts_with("plugin:"))
        return core::dispatch(m_plugins, std::move(call));
    if (!m_invoke(std::move(call)))
        refuse(format_message("Command {} not found", command));
}

} // namespace webshell
