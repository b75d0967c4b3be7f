#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.hpp>
#include <nlohmann/json.hpp>
#include <transfer/slot.hpp>

// The self-update: the installer arrives in chunks into the update slot, each chunk is followed
// by a progress event, and the install starts the installer and ends the program shortly after.
namespace update {

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "tulve://update-progress";
// The time between the installer's start and the request to end the program.
inline constexpr unsigned UPDATE_EXIT_DELAY_MS = 900;

inline constexpr std::string_view NOT_OWN_PAGE = "update: not the application's own page";
inline constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";
inline constexpr std::string_view SIZE_MISMATCH = "size mismatch";
inline constexpr std::string_view FAILED_TO_START = "Failed to start installer: ";

// Sends an event to every page. The payload is an ordered object, because the progress
// event's keys have a fixed order that a sorted object would lose; serialise it with dump().
using EmitFn = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Asks the event loop to end the application with exit code 0. False when the request cannot
// be delivered to the loop.
using ExitRequest = std::function<bool()>;

// Whole percent from 0 to 100 (a half rounds up), or -1 when no total was declared.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// The payload of the progress event: received, total and percent, in that order.
nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total);

// The three update commands answer only the main window showing the panel's own page
// (`trusted`), since an installer that they start replaces the program itself. The begin gives
// the file's path as text.
base::Result<std::string> tulve_update_begin(bool trusted, transfer::UpdateSlot& slot, std::string_view filename,
                                             std::optional<std::uint64_t> total);

// Appends a chunk and, after the slot's lock is released, sends the progress event. Gives the
// bytes received so far.
base::Result<std::uint64_t> tulve_update_chunk(bool trusted, transfer::UpdateSlot& slot, std::string_view data,
                                               const EmitFn& emit);

// Checks the finished download, starts its installer detached from the shell, and has a
// thread ask for the program's end UPDATE_EXIT_DELAY_MS later. Gives the installer's path as text.
base::Result<std::string> tulve_update_install(bool trusted, transfer::UpdateSlot& slot, ExitRequest request_exit);

// The exit thread's body: sleeps UPDATE_EXIT_DELAY_MS, then asks for the exit; when the request
// cannot be delivered, ends the process with status 0 at once through base::exit_done.
void exit_after_installer(const ExitRequest& request_exit);

} // namespace update
