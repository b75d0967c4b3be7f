#pragma once

// The message of one page API call, read out of its JSON text. The page API writes a flat object
// of a few text members and the arguments: the members are read here in one pass, without
// building a JSON document for the whole message, and only the arguments go through the JSON
// reader (an empty object without it).

#include <optional>
#include <string>
#include <string_view>

#include "webshell/command_result.hpp"

namespace webshell {

struct PageMessage {
    std::optional<std::string> key;       // "k": the framework's invoke key
    std::optional<std::string> document;  // "d": the sending document's identity
    std::optional<std::string> address;   // "u": its address when it sent the message
    std::optional<std::string> command;   // "c"
    std::optional<std::string> bytes;     // "b": a raw byte body as base64
    std::optional<std::string> large;     // "x": the argument that travels beside the message
    std::optional<Json> args;             // "a"
    bool registration = false;            // "r": the document registers itself
};

// Nothing when the text is not one JSON object, or a member read here is not of its type (a text
// member that is not a string is as good as absent, as a JSON reader would leave it).
std::optional<PageMessage> read_page_message(std::string_view text);

} // namespace webshell
