// Ways for a page to hand native code a large argument, measured side by side by the IPC benchmark
// (bench.py --transports): a download chunk's base64 text from page to answer, decoded with
// g_base64_decode and appended to a file in every case, so that only the transport differs.
//
// Usage: tq-ipc-transports --append FILE URL
// The page picks the transport per call:
//   json    the message is JSON text {"k","c","a":{"data"}} (the page stringifies it); the handler
//           converts the JSC string, parses it as JSON and copies the data out of the parse;
//   object  the message is the object itself; the handler takes its "a" member's "data" string
//           out once;
//   scheme  the page POSTs the data as the body of a request to this program's URI scheme
//           ("tq-ipc-transport://call/chunk"); the handler reads the body as bytes and answers
//           with the response.
// Every answer is the text {"ok":true,"value":N}, N the bytes appended so far.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* HANDLER = "__webshell_ipc";
constexpr const char* SCHEME = "tq-ipc-transport";

const char* g_append = nullptr;
std::uint64_t g_appended = 0;

// Decodes base64 text and appends it to the file; the answer's text.
std::string append_chunk(const char* text)
{
    gsize length = 0;
    guchar* bytes = g_base64_decode(text, &length);
    int fd = open(g_append, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write(fd, bytes, length) == static_cast<ssize_t>(length);
    if (fd >= 0)
        close(fd);
    g_free(bytes);
    if (!written)
        return R"({"ok":false,"error":"append failed"})";
    g_appended += length;
    return R"({"ok":true,"value":)" + std::to_string(g_appended) + "}";
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text)
{
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCContext* context = jsc_value_get_context(value);
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        std::string data;
        if (message.is_object() && message["a"].is_object() && message["a"]["data"].is_string())
            data = message["a"]["data"].get<std::string>();
        answer(reply, context, append_chunk(data.c_str()));
        return TRUE;
    }
    JSCValue* args = jsc_value_object_get_property(value, "a");
    JSCValue* data = args && jsc_value_is_object(args) ? jsc_value_object_get_property(args, "data") : nullptr;
    char* text = data && jsc_value_is_string(data) ? jsc_value_to_string(data) : g_strdup("");
    answer(reply, context, append_chunk(text));
    g_free(text);
    if (data)
        g_object_unref(data);
    if (args)
        g_object_unref(args);
    return TRUE;
}

void finish(WebKitURISchemeRequest* request, const std::string& text, int status)
{
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "cross-origin");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer)
{
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish(request, "", 204);
        return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string text;
    if (body) {
        char buffer[65536];
        gssize got;
        while ((got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        g_object_unref(body);
    }
    finish(request, append_chunk(text.c_str()), 200);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (argc != 4 || std::string_view(argv[1]) != "--append") {
        std::fprintf(stderr, "usage: %s --append FILE URL\n", argv[0]);
        return 2;
    }
    g_append = argv[2];
    gtk_init(&argc, &argv);

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, SCHEME, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::__webshell_ipc", G_CALLBACK(on_message), nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
