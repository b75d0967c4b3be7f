#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.hpp>
#include <nlohmann/json.hpp>
#include <transfer/slot.hpp>
#include <webshell/command_result.hpp>

// The app catalogue's side of the system: package downloads, their installation, the listing
// of installed AppImages and the launch of an installed program.
namespace kavsen {

inline constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";
inline constexpr std::string_view UNKNOWN_PACKAGE_KIND = "unknown package kind";
inline constexpr std::string_view NO_HOME = "no home";
inline constexpr std::string_view BAD_NAME = "bad name";
inline constexpr std::string_view NOT_A_TULVE_PROGRAM = "not a Tulve program";
inline constexpr std::string_view NOT_INSTALLED = "not installed";

// The directory under the home that receives AppImages.
inline constexpr std::string_view APPLICATIONS_DIR = "Applications";

// Downloads (the slot's begin, chunk and cancel).
webshell::CommandResult tulve_kavsen_begin(transfer::KavsenSlot& slot, std::string_view filename,
                                           std::optional<std::uint64_t> total);
webshell::CommandResult tulve_kavsen_chunk(transfer::KavsenSlot& slot, std::string_view data);
webshell::CommandResult tulve_kavsen_cancel(transfer::KavsenSlot& slot);

enum class PackageKind { AppImage, Debian };

// A finished download: its file's path and the file that the download wrote there.
struct FinishedDownload {
    std::filesystem::path path;
    transfer::FileId file;
};

// Takes the finished download out of the slot (the slot is idle afterwards, its counts kept)
// and checks that the file is the one written and holds exactly the bytes received and, when a
// total was declared, that it equals them. An incomplete file is deleted; a file that is not the
// one written is left alone. Quick; holds the lock only to take.
base::Result<FinishedDownload> take_finished_download(transfer::KavsenSlot& slot);

// Installs a finished download: a Debian package through pkexec and apt-get, or an AppImage
// copied into the home's Applications directory. Blocks for the whole installation, the
// user's authentication included. Answers the InstallOutcome object.
// The installer works on the file that was written only.
webshell::CommandResult install_downloaded_package(const FinishedDownload& download, std::string_view kind);

// Both steps in turn. Blocking: run it off the GUI thread.
webshell::CommandResult tulve_kavsen_install(transfer::KavsenSlot& slot, std::optional<std::string> kind);

// The InstalledApp rules on one file name (UTF-8).
std::string installed_name(std::string_view file_name);
std::string installed_version(std::string_view file_name);

// The AppImages in the home's Applications directory, in directory order. Never fails: any
// problem gives fewer entries or an empty array. Blocking: run it off the GUI thread.
webshell::CommandResult tulve_kavsen_installed();

// Starts an installed ecosystem program by its path, detached from the shell.
webshell::CommandResult tulve_kavsen_launch(std::string_view path);

} // namespace kavsen
