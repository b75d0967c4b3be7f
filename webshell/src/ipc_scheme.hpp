#pragma once

// Calls whose argument holds a large text come as POST requests to the framework's own URI
// scheme, at webshell://ipc/, instead of as script messages: the body is read as bytes, so the
// text is neither turned from a JavaScript string into UTF-8 by the UI process nor parsed as
// JSON. The body is the call's message as JSON text on its first line, the large text left out
// of its arguments and named by the member "x", then the large text itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace webshell {

inline constexpr std::string_view IPC_HOST = "ipc";

struct SchemeCall {
    // The message's JSON text, without the large text.
    std::string head;
    // The large text.
    std::string large;
};

// Reads a call out of a request's body. `accept_head` sees the first line before the rest is
// read: a head that it refuses ends the reading. Nothing when the body has no first line, the
// first line is longer than any message's head, or `accept_head` refuses it.
std::optional<SchemeCall> read_scheme_call(WebKitURISchemeRequest* request,
                                           const std::function<bool(std::string_view)>& accept_head);

// The request's Origin header; empty when it has none.
std::string request_origin(WebKitURISchemeRequest* request);

} // namespace webshell
