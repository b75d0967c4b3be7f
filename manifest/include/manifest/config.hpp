#pragma once

// The application's identity, local frontend and icons: the built-in values of the manifest
// besides its permission data.

#include <string_view>

#include <settings.hpp>
#include <webshell/manifest.hpp>

namespace manifest {

inline constexpr std::string_view PRODUCT_NAME = "Tulve-dorvantel";
inline constexpr std::string_view VERSION = settings::VERSION;
inline constexpr std::string_view IDENTIFIER = settings::APP_IDENTIFIER;

webshell::AppConfig app_config();
// Parses the version text; the built-in text always parses.
webshell::PackageInfo package_info();
// The local frontend as compiled into the program: "/index.html", brotli-compressed.
webshell::AssetTable asset_table();
webshell::WindowIcon default_window_icon();

} // namespace manifest
