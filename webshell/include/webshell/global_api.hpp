#pragma once

#include <string_view>

namespace webshell {

// The framework's page API script: `window.__WEBSHELL__` with its core invoke function and event
// listener, and the internal `window.__WEBSHELL_IPC__`.
extern const std::string_view GLOBAL_API_SCRIPT;

} // namespace webshell
