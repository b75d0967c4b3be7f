#pragma once

#include <string_view>

namespace scripts {

// The bridge script that every page of a shell window gets after the window's globals: the speech
// bridge, the launcher scope guard and the catalogue install bridge. Built from scripts/bridge.js
// with the maker's domain written in.
extern const std::string_view BRIDGE_SCRIPT;

} // namespace scripts
