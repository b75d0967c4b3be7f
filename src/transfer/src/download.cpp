#include "transfer/download.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "transfer/base64.hpp"
#include "transfer/text.hpp"
#include <base/fd.hpp>
#include <base/text.hpp>

namespace transfer {

namespace {

bool is_kept_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

base::Result<std::string> sanitize_installer_name(std::string_view name)
{
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);

    std::string kept;
    kept.reserve(name.size());
    for (const char c : name) {
        if (is_kept_char(static_cast<unsigned char>(c)))
            kept.push_back(c);
    }

    const std::size_t first = kept.find_first_not_of('.');
    if (first == std::string::npos)
        return base::fail(std::string(BAD_INSTALLER_NAME));
    kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
    if (kept.size() > INSTALLER_NAME_MAX_BYTES)
        return base::fail(std::string(BAD_INSTALLER_NAME));

    const std::string lower = base::ascii_lower(kept);
    for (const auto suffix : INSTALLER_SUFFIXES) {
        if (lower.ends_with(suffix))
            return kept;
    }
    return base::fail(std::string(UNSUPPORTED_INSTALLER_KIND));
}

std::filesystem::path temp_dir()
{
    if (const char* value = std::getenv("TMPDIR"))
        return value;
    return "/tmp";
}

base::Result<std::string> begin_download(TransferSlot& slot, std::string_view dir_name, std::string_view filename,
                                       std::optional<std::uint64_t> total)
{
    auto name = sanitize_installer_name(filename);
    if (!name)
        return tl::unexpected(name.error());

    const std::filesystem::path dir = temp_dir() / dir_name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return base::fail(ec.message());

    std::filesystem::path path = dir / *name;
    {
        // Created (or emptied) and closed again before the slot's lock is taken.
        base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (file.get() < 0)
            return base::fail(system_error_text(errno));
    }

    auto fields = slot.lock();
    fields->path = path;
    fields->total = total.value_or(0);
    fields->received = 0;
    return path_text(path);
}

base::Result<ChunkProgress> append_chunk(TransferSlot& slot, std::string_view data)
{
    auto bytes = decode_base64(data);
    if (!bytes)
        return tl::unexpected(bytes.error());

    auto fields = slot.lock();
    if (!fields->path)
        return base::fail(std::string(NO_DOWNLOAD));

    base::UniqueFd file(::open(fields->path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (file.get() < 0)
        return base::fail(system_error_text(errno));
    if (int error = base::write_all(file.get(), {reinterpret_cast<const char*>(bytes->data()), bytes->size()}))
        return base::fail(system_error_text(error));

    // The file is closed when `file` goes, before the guard releases the lock.
    fields->received += bytes->size();
    return ChunkProgress{fields->received, fields->total};
}

void cancel_download(TransferSlot& slot)
{
    auto fields = slot.lock();
    if (auto path = std::exchange(fields->path, std::nullopt)) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
    fields->total = 0;
    fields->received = 0;
}

} // namespace transfer
