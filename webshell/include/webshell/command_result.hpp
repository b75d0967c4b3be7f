#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace webshell {

using Json = nlohmann::json;

// The outcome of a native command: a JSON value that resolves the page's promise (null when the
// command has nothing to return), or a message that rejects it.
using CommandResult = tl::expected<Json, std::string>;

inline tl::unexpected<std::string> command_error(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

} // namespace webshell
