#include "transfer/download.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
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

FileId id_of(const struct stat& info)
{
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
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

base::Result<base::UniqueFd> open_download_dir(std::string_view dir_name)
{
    const std::filesystem::path parent = temp_dir();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
        return base::fail(ec.message());
    const std::filesystem::path dir = parent / dir_name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return base::fail(system_error_text(errno));

    // The checks are made on the opened folder, so that what was checked is what is used.
    base::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ELOOP || errno == ENOTDIR)
            return base::fail("download folder is not a real folder: " + path_text(dir));
        return base::fail(system_error_text(errno));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return base::fail(system_error_text(errno));
    if (info.st_uid != ::geteuid())
        return base::fail("download folder belongs to another user: " + path_text(dir));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return base::fail("download folder is writable by other users: " + path_text(dir));
    return folder;
}

base::Result<base::UniqueFd> open_download_file(const std::filesystem::path& path, FileId file, int flags)
{
    base::UniqueFd opened(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.valid())
        return base::fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0)
        return base::fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode) || id_of(info) != file)
        return base::fail(std::string(REPLACED_DOWNLOAD));
    return opened;
}

bool download_file_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

base::Result<std::string> begin_download(TransferSlot& slot, std::string_view dir_name, std::string_view filename,
                                       std::optional<std::uint64_t> total)
{
    auto name = sanitize_installer_name(filename);
    if (!name)
        return tl::unexpected(name.error());

    auto dir = open_download_dir(dir_name);
    if (!dir)
        return base::fail(dir.error().message);

    const std::filesystem::path path = temp_dir() / dir_name / *name;
    FileId created;
    {
        // Created (or emptied) and closed again before the slot's lock is taken. A symbolic link
        // in its place is refused, and what it points at is left alone.
        base::UniqueFd file(::openat(dir->get(), name->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (!file.valid())
            return base::fail(system_error_text(errno));
        struct stat info {};
        if (::fstat(file.get(), &info) != 0)
            return base::fail(system_error_text(errno));
        if (!S_ISREG(info.st_mode))
            return base::fail("the download file is not a regular file");
        created = id_of(info);
    }

    auto fields = slot.lock();
    fields->path = path;
    fields->total = total.value_or(0);
    fields->received = 0;
    fields->file = created;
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

    auto file = open_download_file(*fields->path, fields->file, O_WRONLY | O_APPEND);
    if (!file)
        return tl::unexpected(file.error());
    if (int error = base::write_all(file->get(), {reinterpret_cast<const char*>(bytes->data()), bytes->size()}))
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
    fields->file = {};
}

} // namespace transfer
