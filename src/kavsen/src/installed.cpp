#include "kavsen/kavsen.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include <base/process.hpp>
#include <base/text.hpp>
#include <transfer/text.hpp>

namespace kavsen {

namespace {

constexpr std::string_view APPIMAGE_SUFFIX = ".AppImage";

// The maker's name in Latin and in Persian script, as a launchable path must hold it.
constexpr std::string_view MAKER_NAME_LATIN = "tulve";
constexpr std::string_view MAKER_NAME_PERSIAN = "\u062A\u0648\u0644\u0648";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_version_char(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

} // namespace

std::string installed_name(std::string_view file_name)
{
    while (file_name.ends_with(APPIMAGE_SUFFIX))
        file_name.remove_suffix(APPIMAGE_SUFFIX.size());
    return std::string(file_name);
}

std::string installed_version(std::string_view file_name)
{
    std::size_t i = 0;
    while (i <= file_name.size()) {
        std::size_t end = i;
        while (end < file_name.size() && is_version_char(file_name[end]))
            ++end;
        std::string_view piece = file_name.substr(i, end - i);
        if (!piece.empty() && piece.front() != '.' && piece.find('.') != std::string_view::npos) {
            const std::size_t first = piece.find_first_not_of('.');
            const std::size_t last = piece.find_last_not_of('.');
            return std::string(piece.substr(first, last - first + 1));
        }
        i = end + 1;
    }
    return {};
}

std::vector<InstalledApp> tulve_kavsen_installed()
{
    std::vector<InstalledApp> apps;
    const auto home = base::env_utf8("HOME");
    if (!home)
        return apps;
    const std::filesystem::path dir = std::filesystem::path(*home) / APPLICATIONS_DIR;

    const std::unique_ptr<DIR, DirCloser> stream(::opendir(dir.c_str()));
    if (!stream)
        return apps;
    // A read error ends the listing with the entries gathered so far.
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        const std::string key = transfer::lossy_utf8(raw);
        if (!base::ascii_lower(key).ends_with(".appimage"))
            continue;
        apps.push_back({key, transfer::path_text(dir / raw), installed_name(key), installed_version(key)});
    }
    return apps;
}

base::Result<void> tulve_kavsen_launch(std::string_view path)
{
    while (path.starts_with('"'))
        path.remove_prefix(1);
    while (path.ends_with('"'))
        path.remove_suffix(1);

    // "." and ".." segments and repeated slashes are resolved first, so that the name test sees
    // the folder that the path really names, and what starts is the path that was tested.
    const std::string program = std::filesystem::path(path).lexically_normal().native();
    const std::string lower = base::unicode_lower(program);
    if (lower.find(MAKER_NAME_LATIN) == std::string::npos && lower.find(MAKER_NAME_PERSIAN) == std::string::npos)
        return base::fail(std::string(NOT_A_TULVE_PROGRAM));

    // A path with a NUL byte names no file that the system could find.
    struct stat info {};
    if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &info) != 0)
        return base::fail(std::string(NOT_INSTALLED));

    return base::start_detached({.argv = {program}, .new_session = true});
}

} // namespace kavsen
