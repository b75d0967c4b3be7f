#include "manifest/config.hpp"

#include <base/fault.hpp>

namespace manifest {

// Compiled in from dist-stub/index.html and desktop-icons/window-icon.rgba.
extern const std::string_view PLACEHOLDER_PAGE_BROTLI;
extern const std::string_view DEFAULT_WINDOW_ICON_RGBA;

webshell::AppConfig app_config()
{
    webshell::AppConfig config;
    config.product_name = std::string(PRODUCT_NAME);
    config.version = std::string(VERSION);
    config.identifier = std::string(IDENTIFIER);
    config.frontend_dir = "../dist-stub";
    config.bundle_icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
                           "desktop-icons/icon.png", "desktop-icons/icon.ico"};
    config.global_api = true;
    return config;
}

webshell::PackageInfo package_info()
{
    auto version = webshell::SemVer::parse(VERSION);
    if (!version)
        base::internal_fault("unexpected version text: " + std::string(VERSION));
    webshell::PackageInfo info;
    info.name = std::string(PRODUCT_NAME);
    info.version = *version;
    info.authors = "Tulve";
    info.description = std::string(settings::PACKAGE_DESCRIPTION);
    info.package_name = "tulve_dorvantel";
    return info;
}

webshell::AssetTable asset_table()
{
    webshell::AssetTable table;
    table.compressed.emplace("/index.html", std::string(PLACEHOLDER_PAGE_BROTLI));
    return table;
}

webshell::WindowIcon default_window_icon()
{
    webshell::WindowIcon icon;
    icon.width = 32;
    icon.height = 32;
    icon.rgba.assign(DEFAULT_WINDOW_ICON_RGBA.begin(), DEFAULT_WINDOW_ICON_RGBA.end());
    return icon;
}

} // namespace manifest
