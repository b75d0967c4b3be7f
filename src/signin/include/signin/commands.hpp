#pragma once

// The five sign-in commands as the dispatch calls them, and the sign-out watch on the main
// window that setup attaches.

#include <string>

#include <webshell/invocation.hpp>
#include <webshell/task.hpp>
#include <webshell/window.hpp>

namespace signin {

webshell::CommandResult tulve_signin_state(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_signin_mint(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_signin_share(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_signin_forget(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_signin_forget_here(webshell::Invocation& call);

// One check for a sign-out made elsewhere: when the marker holds a stamp newer than any seen, the
// window's browsing data is cleared and it is sent to `start_address`. False once the window is
// gone or the navigation could not be handed over.
bool signed_out_watch_tick(const webshell::Window& window, const std::string& start_address);

// Registers the check on the main window's focus gains, then starts the watcher thread that
// checks every 1.5 s until the main window is gone. Each holds its own handle and copy.
void watch_for_sign_out(const webshell::Window& main_window, const std::string& start_address);

} // namespace signin
