#pragma once

// The pure parts of start-up: the start address, the product title, the boot language and the
// main window's initialization script.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// The built-in address of the panel; its host is the reference of every host check of the shell.
extern const std::string_view PANEL_URL;
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The first argument when it is an https address on the panel's host (kept as given), else a
// copy of the panel address. `args` holds the program's name first.
std::string choose_start_address(std::span<const std::string> args);

// Whether `text`, as the URL parser reads it (C0 controls and spaces stripped at both ends, tabs
// and newlines removed, ASCII case ignored), begins with "http".
bool begins_with_http(std::string_view text);

// The Persian or English display title, chosen by the desktop's language.
std::string product_title();

// The language of LC_ALL, LC_MESSAGES or LANG as two lower-case bytes, or "".
std::string boot_language();

// `value` as a double-quoted script string literal.
std::string quoted_string(std::string_view value);

// The main window's initialization script: the two globals, then the bridge script.
std::string main_init_script(std::string_view start_address, std::string_view boot_lang, std::string_view bridge);

// The extra windows' initialization script: the panel address, then the bridge script.
std::string extra_init_script(std::string_view bridge);

} // namespace shell
