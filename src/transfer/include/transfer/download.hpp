#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <base/fd.hpp>
#include <base/result.hpp>

#include "transfer/slot.hpp"

namespace transfer {

// The accepted file endings, compared in this order on the lower-cased name.
inline constexpr std::string_view INSTALLER_SUFFIXES[] = {".exe", ".msi", ".appimage", ".deb"};
// The longest name kept, in bytes.
inline constexpr std::size_t INSTALLER_NAME_MAX_BYTES = 128;

// The download directories under the temporary directory.
inline constexpr std::string_view UPDATE_DIR_NAME = "tulve-update";
inline constexpr std::string_view KAVSEN_DIR_NAME = "tulve-kavsen";

inline constexpr std::string_view BAD_INSTALLER_NAME = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_INSTALLER_KIND = "unsupported installer kind";
inline constexpr std::string_view NO_DOWNLOAD = "no download in progress";
inline constexpr std::string_view REPLACED_DOWNLOAD = "the download file was replaced";

// Turns a page's file name into a safe local one: the last path segment, only ASCII letters,
// digits, '.', '_' and '-', no dot at either end, at most 128 bytes, and one of the accepted
// endings (in any ASCII case). The kept name keeps its own case.
base::Result<std::string> sanitize_installer_name(std::string_view name);

// TMPDIR when it is set, else /tmp.
std::filesystem::path temp_dir();

// Opens the download folder `dir_name` under the temporary directory, creating it with mode 0700
// when it is missing. An existing one is used only when it is a real directory (not a symbolic
// link), owned by the program's user and not writable by group or others.
base::Result<base::UniqueFd> open_download_dir(std::string_view dir_name);

// Opens a download's file by its path, not following a symbolic link, and only when it is still
// the file that the download's begin created (checked on the descriptor). `flags` are open's
// access flags.
base::Result<base::UniqueFd> open_download_file(const std::filesystem::path& path, FileId file, int flags);
// Whether anything, a symbolic link included, is at `path`.
bool download_file_exists(const std::filesystem::path& path);

// Starts a download into `slot`: a new, empty file of the kept name in `dir_name` under the
// temporary directory (see open_download_dir), opened without following a symbolic link. Gives
// the file's path as text. The file is created before the slot's lock is taken; a previous
// download's file is left on the disk.
base::Result<std::string> begin_download(TransferSlot& slot, std::string_view dir_name, std::string_view filename,
                                       std::optional<std::uint64_t> total);

// The slot's counts after a successful chunk.
struct ChunkProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// Decodes one base64 chunk and appends it to the slot's file. The decoding happens before the
// lock is taken; the open, the write and the close happen while it is held.
base::Result<ChunkProgress> append_chunk(TransferSlot& slot, std::string_view data);

// Makes the slot idle with both counts 0 and deletes its file, ignoring a failed deletion.
void cancel_download(TransferSlot& slot);

} // namespace transfer
