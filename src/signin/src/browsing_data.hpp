#pragma once

#include <optional>
#include <string>

#include <base/result.hpp>
#include <webshell/window.hpp>

namespace signin {

// Asks the GUI thread to clear all of the window's browsing data (cookies, storage, caches) and,
// once that is done or has failed, to load `then_load` when one is given: the page that follows
// must not find the old session. Fails only when the window is gone.
base::Result<void> clear_browsing_data(const webshell::Window& window, std::optional<std::string> then_load);

} // namespace signin
