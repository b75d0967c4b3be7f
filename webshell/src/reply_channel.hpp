#pragma once

#include <atomic>
#include <string>

#include <webkit2/webkit2.h>

#include <base/gobject.hpp>

#include "webshell/command_result.hpp"

template <>
struct base::RefTraits<WebKitScriptMessageReply> {
    static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* reply) { return webkit_script_message_reply_ref(reply); }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

namespace webshell {

// The reply of one call: the reply of a script message, or the response to a request of the
// framework's URI scheme (a call whose argument is too large for a message). Touched on the GUI
// thread only, except `answered`.
struct ReplyChannel {
    ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context);
    // `origin` is the request's Origin header, echoed so that the calling page may read the answer.
    ReplyChannel(WebKitURISchemeRequest* request, std::string origin);
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel();

    // Claims the one answer; false when the call was answered already.
    bool claim() { return !answered.exchange(true); }
    // GUI thread: sends the envelope the page script unpacks into resolve or reject.
    void send(const CommandResult& result);

    base::GObjectPtr<WebKitScriptMessageReply> reply;
    base::GObjectPtr<JSCContext> context;
    base::GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;
    std::atomic<bool> answered{false};
};

// The envelope of a result, as the page script reads it: {"ok":true,"value":V} or
// {"ok":false,"error":"message"}.
std::string envelope_text(const CommandResult& result);

} // namespace webshell
