#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include <url/url.hpp>
#include <webshell/args.hpp>
#include <webshell/runtime.hpp>

#include "service_commands.hpp"
#include "shell.hpp"
#include "startup.hpp"
#include "window_commands.hpp"

namespace shell {

namespace {

using webshell::CommandResult;
using webshell::Invocation;
using webshell::Task;

// A quick command runs on the thread that delivered the call; an async one runs as a task on the
// runtime's workers.
using SyncCommand = CommandResult (*)(Invocation&);
using AsyncCommand = Task<CommandResult> (*)(Invocation&);

struct CommandEntry {
    std::string_view name;
    std::variant<SyncCommand, AsyncCommand> run;
};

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

// Every command the shell serves, sorted by name for the lookup.
constexpr auto COMMANDS = std::to_array<CommandEntry>({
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
    {"tulve_update_begin", SyncCommand{tulve_update_begin}},
    {"tulve_update_chunk", SyncCommand{tulve_update_chunk}},
    {"tulve_update_install", SyncCommand{tulve_update_install}},
    {"tulve_window_ctl", AsyncCommand{tulve_window_ctl}},
});

static_assert(std::is_sorted(COMMANDS.begin(), COMMANDS.end(),
                             [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; }));

const CommandEntry* find_command(std::string_view name)
{
    auto it = std::lower_bound(COMMANDS.begin(), COMMANDS.end(), name,
                               [](const CommandEntry& entry, std::string_view key) { return entry.name < key; });
    return it != COMMANDS.end() && it->name == name ? &*it : nullptr;
}

// The task of one async command: it owns the call, runs the command and answers its result.
Task<void> run_async(Invocation call, AsyncCommand command)
{
    CommandResult result = co_await command(call);
    call.answer(result);
}

} // namespace

bool dispatch_command(Invocation&& call)
{
    const CommandEntry* entry = find_command(call.command());
    if (!entry)
        return false;
    if (auto* sync = std::get_if<SyncCommand>(&entry->run)) {
        call.answer((*sync)(call));
        return true;
    }
    webshell::Runtime::get().spawn(run_async(std::move(call), std::get<AsyncCommand>(entry->run)));
    return true;
}

bool is_trusted_caller(const Invocation& call)
{
    auto panel = url::parse(PANEL_URL);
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
