#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include <signin/commands.hpp>
#include <url/url.hpp>
#include <webshell/args.hpp>
#include <webshell/commands.hpp>

#include "service_commands.hpp"
#include "shell.hpp"
#include "startup.hpp"
#include "window_commands.hpp"

namespace shell {

namespace {

using webshell::AsyncCommand;
using webshell::CommandResult;
using webshell::Invocation;
using webshell::SyncCommand;
using webshell::UNSERVED;

CommandResult tulve_gate_open(Invocation& call)
{
    if (!is_trusted_caller(call))
        return webshell::command_error("gate: not the application's own page");
    if (auto shown = call.window().show(); !shown)
        return webshell::command_error(shown.error().message);
    return nullptr;
}

CommandResult tulve_app_ready(Invocation& call)
{
    if (!is_trusted_caller(call))
        return webshell::command_error("ready: not the application's own page");
    return nullptr;
}

// Every command name that pages are granted, sorted by name, and the code that serves it. The
// program's permission data is made from these rows.
constexpr auto COMMANDS = std::to_array<webshell::Command>({
    {"tts_available", SyncCommand{tts_available}},
    {"tts_speak", SyncCommand{tts_speak}},
    {"tts_stop", SyncCommand{tts_stop}},
    {"tulve_app_ready", SyncCommand{tulve_app_ready}},
    {"tulve_gate_open", SyncCommand{tulve_gate_open}},
    {"tulve_gate_show", SyncCommand{tulve_gate_open}},
    {"tulve_kavsen_begin", SyncCommand{tulve_kavsen_begin}},
    {"tulve_kavsen_cancel", SyncCommand{tulve_kavsen_cancel}},
    {"tulve_kavsen_chunk", SyncCommand{tulve_kavsen_chunk}},
    {"tulve_kavsen_install", AsyncCommand{tulve_kavsen_install}},
    {"tulve_kavsen_installed", AsyncCommand{tulve_kavsen_installed}},
    {"tulve_kavsen_launch", SyncCommand{tulve_kavsen_launch}},
    {"tulve_open_app_window", SyncCommand{tulve_open_app_window}},
    {"tulve_open_window", AsyncCommand{tulve_open_window}},
    {"tulve_rd_info", AsyncCommand{tulve_rd_info}},
    {"tulve_rd_new_password", AsyncCommand{tulve_rd_new_password}},
    {"tulve_rd_set_password", AsyncCommand{tulve_rd_set_password}},
    {"tulve_rd_start", AsyncCommand{tulve_rd_start}},
    {"tulve_signin_forget", AsyncCommand{signin::tulve_signin_forget}},
    {"tulve_signin_forget_here", AsyncCommand{signin::tulve_signin_forget_here}},
    {"tulve_signin_mint", AsyncCommand{signin::tulve_signin_mint}},
    {"tulve_signin_share", AsyncCommand{signin::tulve_signin_share}},
    {"tulve_signin_state", SyncCommand{signin::tulve_signin_state}},
    {"tulve_update_begin", SyncCommand{tulve_update_begin}},
    {"tulve_update_chunk", SyncCommand{tulve_update_chunk}},
    {"tulve_update_install", SyncCommand{tulve_update_install}},
    {"tulve_window_ctl", AsyncCommand{tulve_window_ctl}},
    // Granted names that no command serves.
    {"vudo_devtools", UNSERVED},
    {"vudo_private_window", UNSERVED},
    {"vudo_set_options", UNSERVED},
});

static_assert(std::is_sorted(COMMANDS.begin(), COMMANDS.end(),
                             [](const webshell::Command& a, const webshell::Command& b) { return a.name < b.name; }));

} // namespace

webshell::CommandTable command_table()
{
    return COMMANDS;
}

bool dispatch_command(Invocation&& call)
{
    return webshell::run_command(COMMANDS, std::move(call));
}

bool is_trusted_caller(const Invocation& call)
{
    // The panel address is a build setting: parsed once, not on every call.
    static const std::optional<url::Url> panel = url::parse(PANEL_URL);
    if (!panel)
        return false;
    const auto& address = call.caller().address;
    if (!address || address->scheme() != "https")
        return false;
    if (address->host() != panel->host())
        return false;
    return call.window().label() == MAIN_WINDOW_LABEL;
}

} // namespace shell
