#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <base/gobject.hpp>
#include <url/url.hpp>

#include "webshell/manifest.hpp"
#include "webshell/window.hpp"

namespace webshell {

// What was judged of the shown document's calls while its address stays the same: the caller
// page made from that address and the access verdict for each command name. Every call of the
// document names its address; only a new address is parsed and judged again.
struct JudgedAddress {
    std::string address;
    std::shared_ptr<const CallerPage> page;
    std::unordered_map<std::string, bool> granted;
};

// The document that a window's top frame shows: the address it was committed with, and the
// identity that its page API registered once it started (empty until then). A call is served
// only when it names that identity from a page of that origin.
struct ShownDocument {
    std::optional<url::Url> committed;
    std::string identity;
    JudgedAddress judged;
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
