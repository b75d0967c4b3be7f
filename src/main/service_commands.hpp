#pragma once

// The commands served by the service libraries, as the dispatch calls them.

#include <webshell/invocation.hpp>
#include <webshell/task.hpp>

namespace shell {

webshell::CommandResult tts_available(webshell::Invocation& call);
webshell::CommandResult tts_speak(webshell::Invocation& call);
webshell::CommandResult tts_stop(webshell::Invocation& call);

webshell::CommandResult tulve_kavsen_begin(webshell::Invocation& call);
webshell::CommandResult tulve_kavsen_chunk(webshell::Invocation& call);
webshell::CommandResult tulve_kavsen_cancel(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_kavsen_install(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_kavsen_installed(webshell::Invocation& call);
webshell::CommandResult tulve_kavsen_launch(webshell::Invocation& call);

webshell::CommandResult tulve_update_begin(webshell::Invocation& call);
webshell::CommandResult tulve_update_chunk(webshell::Invocation& call);
webshell::CommandResult tulve_update_install(webshell::Invocation& call);

webshell::Task<webshell::CommandResult> tulve_rd_start(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_rd_set_password(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_rd_new_password(webshell::Invocation& call);
webshell::Task<webshell::CommandResult> tulve_rd_info(webshell::Invocation& call);

} // namespace shell
