#pragma once

#include <webshell/invocation.hpp>
#include <webshell/task.hpp>

namespace shell {

webshell::Task<webshell::CommandResult> tulve_window_ctl(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_open_window(webshell::Invocation& call);
webshell::CommandResult tulve_open_app_window(webshell::Invocation& call);

} // namespace shell
