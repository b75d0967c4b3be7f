#include "webshell/invocation.hpp"

#include "reply_channel.hpp"
#include "webshell/gui.hpp"

namespace webshell {

ReplyChannel::ReplyChannel(WebKitScriptMessageReply* r, JSCContext* ctx)
    : reply(base::GObjectPtr<WebKitScriptMessageReply>::ref(r)), context(base::GObjectPtr<JSCContext>::ref(ctx))
{
}

ReplyChannel::~ReplyChannel()
{
    // WebKit's objects belong to the GUI thread; the last holder may be a worker.
    if (is_gui_thread()) {
        reply.reset();
        return;
    }
    auto held = std::make_shared<std::pair<base::GObjectPtr<WebKitScriptMessageReply>, base::GObjectPtr<JSCContext>>>(
        std::move(reply), std::move(context));
    post_to_gui([held] {
        held->first.reset();
        held->second.reset();
    });
}

void ReplyChannel::send(const CommandResult& result)
{
    Json envelope = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    base::GObjectPtr<JSCValue> value = base::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

Invocation::Invocation(App& app, std::string command, Payload payload, Window window, CallerPage caller,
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
