#include "webshell/invocation.hpp"

#include "reply_channel.hpp"
#include "webshell/gui.hpp"

namespace webshell {

namespace {

constexpr std::string_view UNANSWERED = "the call was dropped unanswered";

// GUI thread: answers a request of the framework's URI scheme.
void respond_to(WebKitURISchemeRequest* request, const std::string& origin, std::string_view envelope)
{
    auto* bytes = g_bytes_new(envelope.data(), envelope.size());
    auto stream = base::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = base::GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(envelope.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only the calling page may read the answer; a page that isolates itself needs the
    // resource-policy header to read a response of another origin at all.
    if (!origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "cross-origin");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// What a reply channel holds of WebKit, released on the GUI thread. A scheme request that was
// never answered is finished with an error, or the page's fetch would wait for ever.
struct WebKitHold {
    base::GObjectPtr<WebKitScriptMessageReply> reply;
    base::GObjectPtr<JSCContext> context;
    base::GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;
    bool unanswered = false;

    void release()
    {
        if (request && unanswered)
            respond_to(request.get(), origin, envelope_text(command_error(std::string(UNANSWERED))));
        reply.reset();
        context.reset();
        request.reset();
    }
};

} // namespace

std::string envelope_text(const CommandResult& result)
{
    // Written as text: no JSON object is built around the value only to be serialised.
    constexpr auto replace = Json::error_handler_t::replace;
    if (result)
        return R"({"ok":true,"value":)" + result->dump(-1, ' ', false, replace) + "}";
    return R"({"ok":false,"error":)" + Json(result.error()).dump(-1, ' ', false, replace) + "}";
}

ReplyChannel::ReplyChannel(WebKitScriptMessageReply* r, JSCContext* ctx)
    : reply(base::GObjectPtr<WebKitScriptMessageReply>::ref(r)), context(base::GObjectPtr<JSCContext>::ref(ctx))
{
}

ReplyChannel::ReplyChannel(WebKitURISchemeRequest* r, std::string page_origin)
    : request(base::GObjectPtr<WebKitURISchemeRequest>::ref(r)), origin(std::move(page_origin))
{
}

ReplyChannel::~ReplyChannel()
{
    WebKitHold hold{std::move(reply), std::move(context), std::move(request), std::move(origin), !answered.load()};
    // WebKit's objects belong to the GUI thread; the last holder may be a worker.
    if (is_gui_thread()) {
        hold.release();
        return;
    }
    post_to_gui([held = std::make_shared<WebKitHold>(std::move(hold))] { held->release(); });
}

void ReplyChannel::send(const CommandResult& result)
{
    std::string text = envelope_text(result);
    if (request) {
        respond_to(request.get(), origin, text);
        return;
    }
    base::GObjectPtr<JSCValue> value = base::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

Invocation::Invocation(App& app, std::string command, Payload payload, Window window,
                       std::shared_ptr<const CallerPage> caller,
                       std::shared_ptr<ReplyChannel> reply)
    : m_app(&app)
    , m_command(std::move(command))
    , m_payload(std::move(payload))
    , m_window(std::move(window))
    , m_caller(std::move(caller))
    , m_reply(std::move(reply))
{
}

void Invocation::answer(const CommandResult& result) const
{
    if (!m_reply || !m_reply->claim())
        return;
    if (is_gui_thread()) {
        m_reply->send(result);
        return;
    }
    post_to_gui([reply = m_reply, result] { reply->send(result); });
}

bool Invocation::answered() const
{
    return !m_reply || m_reply->answered.load();
}

} // namespace webshell
