#pragma once

// The shell's hooks into the window framework: setup, the command dispatch and the check of the
// calling page.

#include <string>

#include <base/result.hpp>
#include <webshell/app.hpp>
#include <webshell/commands.hpp>
#include <webshell/invocation.hpp>
#include <webshell/window.hpp>

namespace shell {

// What main hands the setup hook.
struct SetupArgs {
    std::string title;
    std::string start_url;
};

base::Result<void> setup_shell(webshell::App& app, SetupArgs args);

// Every own command name that pages are granted, with the code that serves it (none for a name
// that no command serves yet).
webshell::CommandTable command_table();

// The IPC handler: runs the command the call names, or gives false for a name it does not serve.
bool dispatch_command(webshell::Invocation&& call);

// True when the call comes from the main window and its page (the document that sent the call,
// at its address when it sent it) is an https page of the panel's host.
bool is_trusted_caller(const webshell::Invocation& call);

} // namespace shell
