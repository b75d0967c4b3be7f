#include "webshell/commands.hpp"

#include <algorithm>

#include "webshell/runtime.hpp"

namespace webshell {

namespace {

// The task of one async command: it owns the call, runs the command and answers its result.
Task<void> run_async(Invocation call, AsyncCommand command)
{
    CommandResult result = co_await command(call);
    call.answer(result);
}

} // namespace

const Command* find_command(CommandTable table, std::string_view name)
{
    auto it = std::find_if(table.begin(), table.end(), [&](const Command& row) { return row.name == name; });
    return it == table.end() ? nullptr : &*it;
}

bool run_command(CommandTable table, std::string_view name, Invocation&& call)
{
    const Command* row = find_command(table, name);
    if (!row)
        return false;
    if (auto* sync = std::get_if<SyncCommand>(&row->run)) {
        call.answer((*sync)(call));
        return true;
    }
    if (auto* async = std::get_if<AsyncCommand>(&row->run)) {
        Runtime::get().spawn(run_async(std::move(call), *async));
        return true;
    }
    return false;
}

} // namespace webshell
