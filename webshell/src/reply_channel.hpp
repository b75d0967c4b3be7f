#pragma once

#include <atomic>

#include <webkit2/webkit2.h>

#include <base/gobject.hpp>

#include "webshell/command_result.hpp"

template <>
struct base::RefTraits<WebKitScriptMessageReply> {
    static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* reply) { return webkit_script_message_reply_ref(reply); }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

namespace webshell {

// The reply of one script message. Touched on the GUI thread only, except `answered`.
struct ReplyChannel {
    ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context);
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel();

    // Claims the one answer; false when the call was answered already.
    bool claim() { return !answered.exchange(true); }
    // GUI thread: sends the envelope the page script unpacks into resolve or reject.
    void send(const CommandResult& result);

    base::GObjectPtr<WebKitScriptMessageReply> reply;
    base::GObjectPtr<JSCContext> context;
    std::atomic<bool> answered{false};
};

} // namespace webshell
