// The path module: the base directories by the XDG base-directory rules and the application
// identifier, and the POSIX path operations (resolve, normalize, join, dirname, extname,
// basename, is_absolute) as pages know them from the usual "path" libraries.

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include <glib.h>

#include "core.hpp"

namespace webshell::core {

namespace {

// Environment values and file names are plain bytes on Linux, so a directory path is checked here
// before it goes back to a page as text. A path that passes is returned unchanged.
Read<std::string> utf8(std::string path)
{
    // The length is passed explicitly, so a NUL byte inside the string fails the check instead of
    // ending it early.
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return tl::unexpected(std::string("path is not valid UTF-8"));
    return path;
}

// An XDG variable counts only when it holds an absolute path.
std::string xdg(const char* variable, std::string_view fallback_under_home)
{
    // An unset, empty or relative value falls through to the home directory: XDG_CACHE_HOME=cache
    // gives .cache under home, not a path that depends on the working directory.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return std::string(g_get_home_dir()) + "/" + std::string(fallback_under_home);
}

std::optional<std::string> special(GUserDirectory which)
{
    // GLib owns this string and returns null when it knows no such directory, so the text is
    // copied for the caller.
    const char* dir = g_get_user_special_dir(which);
    if (!dir)
        return std::nullopt;
    return std::string(dir);
}

// Follows the kernel's link to the running binary and cuts off the last segment:
// /opt/app/bin/shell gives /opt/app/bin. There is no result when the link cannot be read.
std::optional<std::string> executable_dir()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    std::string exe(buffer, static_cast<size_t>(n));
    // The minimum of 1 keeps the root slash for a binary directly under it: in /shell the last
    // slash is at 0, and the result is "/" rather than an empty string.
    return exe.substr(0, std::max<size_t>(exe.rfind('/'), 1));
}

// An empty result means either that the name is unknown or that the directory is not set;
// resolve_directory tells these apart by checking DIRECTORIES first. Only the names that start
// with "app" use the identifier, as a subdirectory of an XDG base. Nothing here creates a
// directory or checks that it exists.
std::optional<std::string> base_directory(std::string_view name, const std::string& identifier)
{
    if (name == "home")
        return std::string(g_get_home_dir());
    if (name == "config")
        return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "data" || name == "localData")
        return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "cache")
        return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "runtime") {
        // The runtime directory has no fallback under home, so xdg() does not fit here: an unset
        // or relative value gives no result.
        if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/')
            return std::string(value);
        return std::nullopt;
    }
    if (name == "temp") {
        if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/')
            return std::string(value);
        return std::string("/tmp");
    }
    if (name == "desktop")
        return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "documents")
        return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "downloads")
        return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "pictures")
        return special(G_USER_DIRECTORY_PICTURES);
    if (name == "music")
        return special(G_USER_DIRECTORY_MUSIC);
    if (name == "videos")
        return special(G_USER_DIRECTORY_VIDEOS);
    if (name == "public")
        return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "templates")
        return special(G_USER_DIRECTORY_TEMPLATES);
    if (name == "fonts")
        return xdg("XDG_DATA_HOME", ".local/share") + "/fonts";
    if (name == "executable" || name == "resource")
        return executable_dir();
    if (name == "appConfig")
        return xdg("XDG_CONFIG_HOME", ".config") + "/" + identifier;
    if (name == "appData" || name == "appLocalData")
        return xdg("XDG_DATA_HOME", ".local/share") + "/" + identifier;
    if (name == "appCache")
        return xdg("XDG_CACHE_HOME", ".cache") + "/" + identifier;
    if (name == "appLog")
        return xdg("XDG_DATA_HOME", ".local/share") + "/" + identifier + "/logs";
    return std::nullopt;
}

// Must name exactly what base_directory handles. A name missing here is refused as unknown even if
// base_directory knows it, and a name found only here is reported as not set for the user. Change
// the size with the list: too large a number leaves empty entries at the end, which an empty
// directory name would match.
constexpr std::array<std::string_view, 23> DIRECTORIES{
    "home", "config", "data", "localData", "cache", "runtime", "temp", "desktop", "documents", "downloads",
    "pictures", "music", "videos", "public", "templates", "fonts", "executable", "resource", "appConfig",
    "appData", "appLocalData", "appCache", "appLog"};

CommandResult resolve_directory(Invocation& call)
{
    ArgReader args(call);
    auto directory = args.text("directory");
    if (!directory)
        return command_error(directory.error());
    if (std::find(DIRECTORIES.begin(), DIRECTORIES.end(), *directory) == DIRECTORIES.end())
        return command_error("unknown directory `" + *directory + "`");
    auto path = base_directory(*directory, call.app().manifest().config.identifier);
    if (!path)
        return command_error("no " + *directory + " directory is set for this user");
    auto checked = utf8(std::move(*path));
    if (!checked)
        return command_error(checked.error());
    return *checked;
}

// The segments of `path` with "." and ".." worked out; ".." above the root of an absolute path
// is dropped, above a relative path it stays.
std::string normalize_text(std::string_view path)
{
    if (path.empty())
        return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    size_t at = 0;
    // The views in `parts` point into `path`. Repeated slashes give empty parts, which are
    // skipped: "/a//b/../c/" leaves a and c and comes out as "/a/c/".
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(at, end - at);
        // Only a real segment can be cancelled, so a ".." that was kept is never removed by the
        // next one: "a/../../b" becomes "../b", while "/../b" becomes "/b".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    // Everything cancelled out, as in "a/..", which gives ".". With a trailing slash, "a/../", the
    // step below makes it "./".
    if (out.empty())
        out = absolute ? "/" : ".";
    if (trailing && out.back() != '/')
        out += '/';
    return out;
}

// Falls back to the root when the working directory cannot be read, so resolve_texts has an
// absolute base in that case too.
std::string cwd()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// Builds the path from right to left and stops at the first absolute segment, since nothing before
// it can matter: "/a", "/b", "../c" joins to "/b/../c" and gives "/c". If no segment is absolute,
// the working directory goes in front; an empty list gives the working directory itself.
std::string resolve_texts(const std::vector<std::string>& paths)
{
    std::string joined;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->empty())
            continue;
        joined = joined.empty() ? *it : *it + "/" + joined;
        if (it->front() == '/')
            break;
    }
    if (joined.empty() || joined.front() != '/')
        joined = cwd() + (joined.empty() ? "" : "/" + joined);
    std::string out = normalize_text(joined);
    // Unlike normalize and join, resolve drops a trailing slash; the size test keeps the root
    // itself.
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// An absolute segment does not start the path over as it does in resolve_texts: "a", "/b" joins to
// "a//b" and gives "a/b". With no segments, or only empty ones, the result is ".".
std::string join_texts(const std::vector<std::string>& paths)
{
    std::string joined;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        joined = joined.empty() ? path : joined + "/" + path;
    }
    return normalize_text(joined);
}

// The path without trailing slashes ("/" stays "/").
std::string_view strip_trailing(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string dirname_text(std::string_view path)
{
    if (path.empty())
        return ".";
    path = strip_trailing(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // Slashes before the last segment may be repeated: "a//b" leaves "a/" here, which becomes "a".
    // An empty head means that the only slash was the leading one, as in "/a".
    std::string_view head = strip_trailing(path.substr(0, slash));
    if (head.empty())
        return "/";
    return std::string(head);
}

std::string basename_text(std::string_view path, std::optional<std::string_view> ext)
{
    path = strip_trailing(path);
    if (path == "/")
        return "";
    size_t slash = path.rfind('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // The name must be longer than the extension, so a file called ".txt" keeps its name when
    // ".txt" is to be removed, while "b.txt" becomes "b".
    if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
        base.resize(base.size() - ext->size());
    return base;
}

// Works on the last segment only, so a dot in a directory name does not count: "a.d/b" has no
// extension. The result includes the dot, and only the last one counts: "x.tar.gz" gives ".gz".
std::string extname_text(std::string_view path)
{
    std::string base = basename_text(path, std::nullopt);
    size_t dot = base.rfind('.');
    // A name that only begins with a dot has no extension.
    if (dot == std::string::npos || dot == 0)
        return "";
    return base.substr(dot);
}

Read<std::string> one_path(const Invocation& call)
{
    return ArgReader(call).text("path");
}

CommandResult resolve(Invocation& call)
{
    auto paths = ArgReader(call).texts("paths");
    if (!paths)
        return command_error(paths.error());
    return resolve_texts(*paths);
}

CommandResult normalize(Invocation& call)
{
    auto path = one_path(call);
    if (!path)
        return command_error(path.error());
    return normalize_text(*path);
}

CommandResult join(Invocation& call)
{
    auto paths = ArgReader(call).texts("paths");
    if (!paths)
        return command_error(paths.error());
    return join_texts(*paths);
}

CommandResult dirname(Invocation& call)
{
    auto path = one_path(call);
    if (!path)
        return command_error(path.error());
    return dirname_text(*path);
}

CommandResult extname(Invocation& call)
{
    auto path = one_path(call);
    if (!path)
        return command_error(path.error());
    return extname_text(*path);
}

CommandResult basename(Invocation& call)
{
    ArgReader args(call);
    auto path = args.text("path");
    if (!path)
        return command_error(path.error());
    auto ext = args.optional_text("ext");
    if (!ext)
        return command_error(ext.error());
    // `ext` has two layers: the outer one holds a read error, handled above, and the inner one is
    // empty when the page gave no extension. The view points into `ext`, which lives until the
    // call returns.
    return basename_text(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt);
}

CommandResult is_absolute(Invocation& call)
{
    auto path = one_path(call);
    if (!path)
        return command_error(path.error());
    return !path->empty() && path->front() == '/';
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"resolve_directory", SyncCommand{resolve_directory}},
    {"resolve", SyncCommand{resolve}},
    {"normalize", SyncCommand{normalize}},
    {"join", SyncCommand{join}},
    {"dirname", SyncCommand{dirname}},
    {"extname", SyncCommand{extname}},
    {"basename", SyncCommand{basename}},
    {"is_absolute", SyncCommand{is_absolute}},
});

} // namespace

const CoreModule PATH{"path", COMMANDS};

} // namespace webshell::core
