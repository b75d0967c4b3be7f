#pragma once

// What an application hands the framework at start: its identity, its local frontend, the
// default window icon, its access policy and the page API scripts.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <url/url.hpp>

namespace webshell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is not of that form.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dir;
    std::vector<std::string> bundle_icons;
    bool global_api = false;
    std::optional<std::string> content_security_policy;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The local frontend: asset path ("/index.html") to its brotli-compressed bytes. The framework
// decompresses an entry when it serves it.
struct AssetTable {
    std::map<std::string, std::string, std::less<>> compressed;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

// The page that makes a native-command call, as the framework sees it: the document that sent
// the call, which is the one its window shows.
struct CallerPage {
    bool local = false;              // the framework's own local content
    std::optional<url::Url> address; // the sending document's address when it sent the call
};

// Decides whether a page in the window labelled `label` may call `command`.
using AccessCheck =
    std::function<bool(std::string_view command, std::string_view label, const CallerPage& page)>;

struct Manifest {
    AppConfig config;
    AssetTable assets;
    WindowIcon default_icon;
    PackageInfo package;
    AccessCheck access;
    std::vector<std::string_view> global_api_scripts;
};

// The scheme of the local asset protocol; local pages live at LOCAL_SCHEME "://localhost/".
inline constexpr std::string_view LOCAL_SCHEME = "webshell";

} // namespace webshell
