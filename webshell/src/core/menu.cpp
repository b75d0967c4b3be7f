#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

constexpr auto COMMANDS = std::to_array<Command>({
    {"new"}, {"create_default"}, {"get"}, {"items"}, {"insert"}, {"append"}, {"prepend"}, {"remove"},
    {"remove_at"}, {"text"}, {"set_text"}, {"is_enabled"}, {"set_enabled"}, {"is_checked"}, {"set_checked"},
    {"set_accelerator"}, {"set_icon"}, {"popup"}, {"set_as_app_menu"}, {"set_as_window_menu"},
    {"set_as_macos_windows_menu"}, {"set_as_macos_help_menu"},
});

} // namespace

const CoreModule MENU{"menu", COMMANDS};

} // namespace webshell::core
