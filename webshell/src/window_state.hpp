#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <base/gobject.hpp>
#include <url/url.hpp>

#include "webshell/window.hpp"

namespace webshell {

// The document that a window's top frame shows: the address it was committed with, and the
// identity that its page API registered once it started (empty until then). A call is served
// only when it names that identity from a page of that origin.
struct ShownDocument {
    std::optional<url::Url> committed;
    std::string identity;
    // The address that the document's last call named, parsed: calls mostly repeat it.
    std::string last_address;
    std::optional<url::Url> last_page;
};

// The framework's record of one window. The widget pointers and the listeners are touched on the
// GUI thread only, and so is `shown`; `alive` may be read anywhere.
struct WindowState {
    App* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    base::GObjectPtr<WebKitUserContentManager> content;
    std::atomic<bool> alive{true};
    std::vector<std::function<void(WindowEventKind)>> listeners;
    std::vector<gulong> content_handlers;
    ShownDocument shown;
};

} // namespace webshell
