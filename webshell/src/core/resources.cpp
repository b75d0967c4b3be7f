// The resources module: pages release the images, menus and menu items they hold by id.

#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

CommandResult close(Invocation& call)
{
    ArgReader args(call);
    auto id = resource_id(args, "rid");
    if (!id)
        return command_error(id.error());
    if (auto closed = resources(call.app()).close(*id); !closed)
        return command_error(closed.error());
    return nullptr;
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"close", SyncCommand{close}},
});

} // namespace

const CoreModule RESOURCES{"resources", COMMANDS};

} // namespace webshell::core
