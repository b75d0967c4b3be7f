#include "kavsen/kavsen.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

#include <base/process.hpp>
#include <base/text.hpp>
#include <transfer/download.hpp>
#include <transfer/text.hpp>
#include <base/fd.hpp>

namespace kavsen {

namespace {

void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

int copy_bytes(int from, int to)
{
    constexpr std::size_t BUFFER_SIZE = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(BUFFER_SIZE);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), BUFFER_SIZE);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const char* data = buffer.get();
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t written = ::write(to, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

// Copies `source` over `target` through a temporary file in the target's directory that is
// renamed into place, so that a failed copy never leaves a half program under the target's
// name, and a running program of that name keeps its own file.
base::Result<void> copy_replacing(const FinishedDownload& source, const std::filesystem::path& target)
{
    auto opened = transfer::open_download_file(source.path, source.file, O_RDONLY);
    if (!opened)
        return tl::unexpected(opened.error());
    base::UniqueFd in = std::move(*opened);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return base::fail(transfer::system_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return base::fail("the download is not a regular file");

    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    int out_fd = -1;
    for (int attempt = 0; attempt < 100 && out_fd < 0; ++attempt) {
        temporary = target.parent_path() / ("." + target.filename().native() + ".part-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(counter.fetch_add(1)));
        out_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
        if (out_fd < 0 && errno != EEXIST)
            return base::fail(transfer::system_error_text(errno));
    }
    if (out_fd < 0)
        return base::fail(transfer::system_error_text(EEXIST));
    base::UniqueFd out(out_fd);

    int error = copy_bytes(in.get(), out.get());
    if (!error)
        error = out.close();
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error) {
        remove_quietly(temporary);
        return base::fail(transfer::system_error_text(error));
    }
    return {};
}

base::Result<InstallOutcome> install_debian(const FinishedDownload& download)
{
    // The package manager takes a path: the file is checked to be the one written, and stays
    // open meanwhile, in a folder that only this user can change.
    const std::filesystem::path& path = download.path;
    auto file = transfer::open_download_file(path, download.file, O_RDONLY);
    if (!file)
        return tl::unexpected(file.error());
    auto ended = base::run({.argv = {"pkexec", "apt-get", "install", "-y", path.native()}});
    if (!ended)
        return tl::unexpected(ended.error());
    remove_quietly(path);
    return InstallOutcome{ended->code.value_or(-1), std::nullopt};
}

base::Result<InstallOutcome> install_appimage(const FinishedDownload& download)
{
    const std::filesystem::path& path = download.path;
    const auto home = base::env_utf8("HOME");
    if (!home)
        return base::fail(std::string(NO_HOME));

    const std::filesystem::path applications = std::filesystem::path(*home) / APPLICATIONS_DIR;
    std::error_code ec;
    std::filesystem::create_directories(applications, ec);
    if (ec)
        return base::fail(ec.message());

    const std::filesystem::path name = path.filename();
    if (name.empty())
        return base::fail(std::string(BAD_NAME));
    const std::filesystem::path target = applications / name;

    if (auto copied = copy_replacing(download, target); !copied)
        return tl::unexpected(copied.error());
    remove_quietly(path);

    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || ::chmod(target.c_str(), 0755) != 0)
        return base::fail(transfer::system_error_text(errno));

    return InstallOutcome{0, transfer::path_text(target)};
}

} // namespace

base::Result<FinishedDownload> take_finished_download(transfer::KavsenSlot& slot)
{
    transfer::SlotFields fields;
    {
        auto locked = slot.lock();
        if (!locked->path)
            return base::fail(std::string(transfer::NO_DOWNLOAD));
        fields.path = std::exchange(locked->path, std::nullopt);
        fields.total = locked->total;
        fields.received = locked->received;
        fields.file = locked->file;
    }

    const std::filesystem::path& path = *fields.path;
    auto file = transfer::open_download_file(path, fields.file, O_RDONLY);
    // Something other than the file written, in its place: it is not this download's to delete.
    if (!file && transfer::download_file_exists(path))
        return tl::unexpected(file.error());
    struct stat info {};
    const bool complete = file && ::fstat(file->get(), &info) == 0 && info.st_size != 0 &&
                          static_cast<std::uint64_t>(info.st_size) == fields.received &&
                          (fields.total == 0 || fields.total == fields.received);
    if (!complete) {
        remove_quietly(path);
        return base::fail(std::string(INCOMPLETE_DOWNLOAD));
    }
    return FinishedDownload{path, fields.file};
}

base::Result<InstallOutcome> install_downloaded_package(const FinishedDownload& download, std::string_view kind)
{
    const std::filesystem::path& path = download.path;
    const std::string text = base::ascii_lower(transfer::path_text(path));
    if (text.ends_with(".appimage") || base::ascii_lower(kind) == "appimage")
        return install_appimage(download);
    if (text.ends_with(".deb"))
        return install_debian(download);
    return base::fail(std::string(UNKNOWN_PACKAGE_KIND));
}

base::Result<InstallOutcome> tulve_kavsen_install(transfer::KavsenSlot& slot, std::optional<std::string> kind)
{
    auto path = take_finished_download(slot);
    if (!path)
        return tl::unexpected(path.error());
    return install_downloaded_package(*path, kind.value_or(std::string()));
}

} // namespace kavsen
