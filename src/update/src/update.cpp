#include "update/update.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

#include <base/fault.hpp>
#include <base/process.hpp>
#include <transfer/download.hpp>
#include <transfer/text.hpp>
#include <base/text.hpp>

namespace update {

namespace {

void* exit_thread_main(void* arg)
{
    const std::unique_ptr<ExitRequest> request(static_cast<ExitRequest*>(arg));
    exit_after_installer(*request);
    return nullptr;
}

void start_exit_thread(ExitRequest request_exit)
{
    auto request = std::make_unique<ExitRequest>(std::move(request_exit));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        base::internal_fault("update: cannot start the exit thread");
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // The thread owns the request from here on.
    const int rc = pthread_create(&thread, &attr, exit_thread_main, request.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        base::internal_fault("update: cannot start the exit thread");
    (void)request.release();
}

} // namespace

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return -1;
    const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["received"] = received;
    payload["total"] = total;
    payload["percent"] = progress_percent(received, total);
    return payload;
}

base::Result<std::string> tulve_update_begin(bool trusted, transfer::UpdateSlot& slot, std::string_view filename,
                                             std::optional<std::uint64_t> total)
{
    if (!trusted)
        return base::fail(std::string(NOT_OWN_PAGE));
    return transfer::begin_download(slot, transfer::UPDATE_DIR_NAME, filename, total);
}

base::Result<std::uint64_t> tulve_update_chunk(bool trusted, transfer::UpdateSlot& slot, std::string_view data,
                                               const EmitFn& emit)
{
    if (!trusted)
        return base::fail(std::string(NOT_OWN_PAGE));
    auto progress = transfer::append_chunk(slot, data);
    if (!progress)
        return tl::unexpected(progress.error());
    if (emit)
        emit(UPDATE_PROGRESS_EVENT, update_progress(progress->received, progress->total));
    return progress->received;
}

base::Result<std::string> tulve_update_install(bool trusted, transfer::UpdateSlot& slot, ExitRequest request_exit)
{
    if (!trusted)
        return base::fail(std::string(NOT_OWN_PAGE));

    // The slot keeps its fields: a second install starts the same installer again.
    const transfer::SlotFields fields = slot.snapshot();
    if (!fields.path)
        return base::fail(std::string(transfer::NO_DOWNLOAD));
    const std::filesystem::path& path = *fields.path;

    // Exactly the file that was written is checked, made executable and started: it lies in a
    // folder that only this user can change.
    auto file = transfer::open_download_file(path, fields.file, O_RDONLY);
    if (!file && !transfer::download_file_exists(path))
        return base::fail(std::string(INCOMPLETE_DOWNLOAD));
    if (!file)
        return base::fail(file.error().message);
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || info.st_size == 0 ||
        static_cast<std::uint64_t>(info.st_size) != fields.received)
        return base::fail(std::string(INCOMPLETE_DOWNLOAD));
    if (fields.total != 0 && fields.total != fields.received)
        return base::fail(std::string(SIZE_MISMATCH));

    const std::string name = base::ascii_lower(transfer::lossy_utf8(path.filename().native()));
    // The installer runs on after the program has ended, in a session of its own.
    base::ChildSpec installer{.output = base::Stream::Null, .errors = base::Stream::Null, .new_session = true};
    if (name.ends_with(".exe") || name.ends_with(".msi")) {
        installer.argv = {path.native(), "/S", "/UPDATE", "/R"};
        installer.search_path = false;
    } else if (name.ends_with(".appimage")) {
        // A download is created 0666 before the umask, so an AppImage must be made executable.
        (void)::fchmod(file->get(), 0755);
        installer.argv = {path.native()};
        installer.search_path = false;
    } else {
        installer.argv = {"xdg-open", path.native()};
    }
    auto started = base::start_detached(installer);
    if (!started)
        return base::fail(std::string(FAILED_TO_START) + started.error().message);

    start_exit_thread(std::move(request_exit));
    return transfer::path_text(path);
}

void exit_after_installer(const ExitRequest& request_exit)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(UPDATE_EXIT_DELAY_MS));
    if (request_exit && request_exit())
        return;
    base::exit_done(0);
}

} // namespace update
