#include "kavsen/kavsen.hpp"

#include <transfer/download.hpp>

namespace kavsen {

webshell::CommandResult tulve_kavsen_begin(transfer::KavsenSlot& slot, std::string_view filename,
                                           std::optional<std::uint64_t> total)
{
    return transfer::begin_download(slot, transfer::KAVSEN_DIR_NAME, filename, total);
}

webshell::CommandResult tulve_kavsen_chunk(transfer::KavsenSlot& slot, std::string_view data)
{
    auto progress = transfer::append_chunk(slot, data);
    if (!progress)
        return webshell::command_error(progress.error().message);
    return webshell::Json(progress->received);
}

webshell::CommandResult tulve_kavsen_cancel(transfer::KavsenSlot& slot)
{
    transfer::cancel_download(slot);
    return webshell::Json(nullptr);
}

} // namespace kavsen
