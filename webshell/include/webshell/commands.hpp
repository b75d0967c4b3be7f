#pragma once

// Command tables: each row names one command that pages call and the code that serves it. The
// framework's core modules and the application describe their commands the same way, and the
// permission data is derived from the same rows, so a command is one row in one table.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "webshell/invocation.hpp"
#include "webshell/task.hpp"

namespace webshell {

// A quick command runs on the thread that delivered the call (the GUI thread); an async one runs
// as a task on the runtime's workers and answers when it ends.
using SyncCommand = CommandResult (*)(Invocation&);
using AsyncCommand = Task<CommandResult> (*)(Invocation&);
// A name that is granted but that no code serves: the call is rejected with "Command {} not found".
struct Unserved {};
using CommandHandler = std::variant<Unserved, SyncCommand, AsyncCommand>;

inline constexpr Unserved UNSERVED{};

// Whether pages are granted the command by default: a core module's default permission set
// allows exactly its granted rows. The application's own rows are all granted.
enum class Grant { Granted, NotGranted };

struct Command {
    std::string_view name;
    CommandHandler run = UNSERVED;
    Grant grant = Grant::Granted;
};

using CommandTable = std::span<const Command>;

// A row that is named (so that the permission data can deny it) but neither granted nor served.
constexpr Command not_granted(std::string_view name)
{
    return Command{name, UNSERVED, Grant::NotGranted};
}

// The row named `name`, or null.
const Command* find_command(CommandTable table, std::string_view name);

// Runs the row named `name` (by default the call's own command name) for the call. False when
// the table has no such row or the row is unserved: the call is left unanswered for the caller
// to reject.
bool run_command(CommandTable table, std::string_view name, Invocation&& call);
inline bool run_command(CommandTable table, Invocation&& call)
{
    std::string name = call.command();
    return run_command(table, name, std::move(call));
}

} // namespace webshell
