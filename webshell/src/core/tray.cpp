// The tray module's commands. This platform build has no tray: the module is never registered,
// so a granted call is answered "plugin tray not found". Its names exist for the permission data.

#include <array>

#include "core.hpp"

namespace webshell::core {

namespace {

constexpr auto COMMANDS = std::to_array<Command>({
    {"new"},
    {"get_by_id"},
    {"get_default"},
    {"remove_by_id"},
    {"set_icon"},
    {"set_icon_as_template"},
    {"set_menu"},
    {"set_title"},
    {"set_tooltip"},
    {"set_visible"},
    {"set_show_menu_on_left_click"},
    {"set_temp_dir_path"},
});

} // namespace

const CoreModule TRAY{"tray", COMMANDS};

} // namespace webshell::core
