#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/window.hpp"

namespace webshell {

// The framework's record of one window. The widget pointers and the listeners are touched on the
// GUI thread only; `alive` may be read anywhere.
struct WindowState {
    App* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::atomic<bool> alive{true};
    std::vector<std::function<void(WindowEventKind)>> listeners;
    std::vector<gulong> content_handlers;
};

} // namespace webshell
