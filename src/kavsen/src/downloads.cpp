#include "kavsen/kavsen.hpp"

#include <transfer/download.hpp>

namespace kavsen {

base::Result<std::string> tulve_kavsen_begin(transfer::KavsenSlot& slot, std::string_view filename,
                                             std::optional<std::uint64_t> total)
{
    return transfer::begin_download(slot, transfer::KAVSEN_DIR_NAME, filename, total);
}

base::Result<std::uint64_t> tulve_kavsen_chunk(transfer::KavsenSlot& slot, std::string_view data)
{
    auto progress = transfer::append_chunk(slot, data);
    if (!progress)
        return tl::unexpected(progress.error());
    return progress->received;
}

void tulve_kavsen_cancel(transfer::KavsenSlot& slot)
{
    transfer::cancel_download(slot);
}

} // namespace kavsen
