#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/result.hpp>
#include <transfer/slot.hpp>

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

// Downloads: the begin gives the file's path as text, a chunk the bytes received so far.
base::Result<std::string> tulve_kavsen_begin(transfer::KavsenSlot& slot, std::string_view filename,
                                             std::optional<std::uint64_t> total);
base::Result<std::uint64_t> tulve_kavsen_chunk(transfer::KavsenSlot& slot, std::string_view data);
void tulve_kavsen_cancel(transfer::KavsenSlot& slot);

enum class PackageKind { AppImage, Debian };

// The outcome of an installation: the installer's exit code (-1 when a signal ended it; 0 for an
// AppImage) and, for an AppImage, the installed copy's path as text.
struct InstallOutcome {
    int exit = 0;
    std::optional<std::string> path;
    friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// One installed AppImage: its file name as text, its full path as text, and the name and
// version read from the file name.
struct InstalledApp {
    std::string key;
    std::string location;
    std::string name;
    std::string version;
    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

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
// user's authentication included. The installer works on the file that was written only.
base::Result<InstallOutcome> install_downloaded_package(const FinishedDownload& download, std::string_view kind);

// Both steps in turn. Blocking: run it off the GUI thread.
base::Result<InstallOutcome> tulve_kavsen_install(transfer::KavsenSlot& slot, std::optional<std::string> kind);

// The InstalledApp rules on one file name (UTF-8).
std::string installed_name(std::string_view file_name);
std::string installed_version(std::string_view file_name);

// The AppImages in the home's Applications directory, in directory order. Never fails: any
// problem gives fewer entries or none. Blocking: run it off the GUI thread.
std::vector<InstalledApp> tulve_kavsen_installed();

// Starts an installed ecosystem program by its path, detached from the shell.
base::Result<void> tulve_kavsen_launch(std::string_view path);

} // namespace kavsen
