// The menu module: menus that pages build from items, submenus, check items and separators, held
// as resources, and shown as a window's menu bar (above the web view), as the application's menu
// bar (on every window without its own) or popped up at a place in a window. The pages' menus are
// a model; the GTK widgets are made from it whenever it is shown or changes. An activated item
// reaches the pages of the window it was shown in as the event "webshell://menu-event" with
// {"id": <the item's id>}.

#include <algorithm>
#include <array>

#include <base/gobject.hpp>

#include "image.hpp"
#include "webshell/gui.hpp"

namespace webshell::core {

namespace {

constexpr std::string_view MENU_EVENT = "webshell://menu-event";
// Submenus nest at most this deep; deeper levels are neither shown nor searched.
constexpr int MAX_DEPTH = 32;

// Menu is always a root: items_of refuses it as a child. Predefined items come only from
// create_default, since kind_arg does not accept that name.
enum class Kind { Menu, Submenu, Item, Check, Separator, Predefined };

// These names are part of what pages see: kind_arg compares the page's text with them and describe
// sends them back. Note that Item is called "MenuItem".
constexpr std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Menu: return "Menu";
    case Kind::Submenu: return "Submenu";
    case Kind::Item: return "MenuItem";
    case Kind::Check: return "Check";
    case Kind::Separator: return "Separator";
    case Kind::Predefined: return "Predefined";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// One type serves all kinds, so a field may mean nothing for some of them. Nodes are shared: the
// resource table and any number of menus may hold the same one, and a change to it shows
// everywhere it appears.
struct MenuNode : Resource {
    Kind kind = Kind::Item;
    // The name sent in menu events and searched by `get`, not the numeric resource id. Nothing
    // keeps it unique.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator; // GTK form ("<Control>s"), empty for none
    // A share in the image, so the icon stays when the page closes the image's own resource.
    std::shared_ptr<Image> icon;
    // A predefined item's editing command on the web view (copy, paste, ...).
    const char* editing_command = nullptr;
    std::vector<std::shared_ptr<MenuNode>> items; // Menu and Submenu only

    bool holds_items() const { return kind == Kind::Menu || kind == Kind::Submenu; }
};

// A menu bar shown in a window.
struct Bar {
    // Not owned: the window's layout box holds the widget, which goes away with the window. Null
    // when no bar is shown.
    GtkWidget* widget = nullptr;
    // The reference from gtk_accel_group_new; remove_bar gives it back, besides taking the group
    // off the window.
    GtkAccelGroup* accel = nullptr;
};

// The app's single menu state. The event listener and the posted refresh keep references to it, so
// it has to stay at one address.
struct MenuState {
    // Null until a page sets an application menu; a null menu means no bar for windows without
    // their own.
    std::shared_ptr<MenuNode> app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>> window_menus; // by window label
    std::map<std::string, Bar> bars;                                // by window label
    std::uint64_t next_id = 1;
    // True from the first refresh_soon until the posted refresh starts, so that a burst of changes
    // leads to one rebuild.
    bool refresh_pending = false;
    bool hooked = false;
};

// Declared here because menu_state's listener calls it, while its definition calls menu_state.
void refresh_soon(App& app);

MenuState& menu_state(App& app)
{
    app.manage_new<MenuState>();
    MenuState& state = *app.state<MenuState>();
    if (!state.hooked) {
        // Set before the listener is registered, so that no nested call can register a second one.
        state.hooked = true;
        app.on_app_event([&app, &state](std::string_view event, const Json& payload) {
            if (event == "window-created" && state.app_menu)
                refresh_soon(app);
            // A later window may take the same label. It must start without the old window's menu,
            // and refresh must not find a pointer to a widget that was destroyed with that window.
            if (event == "window-destroyed") {
                std::string label = payload.value("label", "");
                state.window_menus.erase(label);
                state.bars.erase(label);
            }
        });
    }
    return state;
}

// --- accelerators -------------------------------------------------------------------------

// "CmdOrCtrl+Shift+K", "Alt+F4", "Ctrl+Enter" in the GTK form, or nothing when it names no key.
std::optional<std::string> gtk_accelerator(std::string_view text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    // `<=` lets the loop run once more after a trailing "+": "Ctrl+" gives "Ctrl" and an empty
    // part, refused below, while "Ctrl++" gives "Ctrl" and "+", the plus key.
    while (at <= text.size()) {
        size_t plus = text.find('+', at);
        // A "+" right at the end is the plus key itself.
        if (plus == text.size() - 1 && plus == at)
            plus = std::string_view::npos;
        std::string_view part = text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
        parts.emplace_back(part);
        if (plus == std::string_view::npos)
            break;
        at = plus + 1;
    }
    if (parts.empty() || parts.back().empty())
        return std::nullopt;
    std::string gtk;
    // Every part but the last must be a modifier, in any letter case, so "A+B" is refused.
    // "CmdOrCtrl" means Control here, while "Cmd" alone means Super.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string lower = parts[i];
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
        if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol")
            gtk += "<Control>";
        else if (lower == "shift")
            gtk += "<Shift>";
        else if (lower == "alt" || lower == "option")
            gtk += "<Alt>";
        else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command")
            gtk += "<Super>";
        else
            return std::nullopt;
    }
    // From names that pages write, in lower case, to GDK's key names, whose letter case matters.
    static const std::map<std::string, std::string> KEYS{
        {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
        {"tab", "Tab"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
        {"delete", "Delete"}, {"backspace", "BackSpace"}, {"home", "Home"}, {"end", "End"},
        {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"insert", "Insert"}, {"plus", "plus"},
        {"+", "plus"}, {"minus", "minus"}, {"-", "minus"}};
    std::string key = parts.back();
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    // A single character is lowered, as Shift is a modifier of its own: "CmdOrCtrl+Shift+K"
    // becomes "<Control><Shift>k". A longer name outside the table, such as "F4", passes with its
    // case unchanged.
    if (auto it = KEYS.find(lower); it != KEYS.end())
        key = it->second;
    else if (key.size() == 1)
        key = lower;
    gtk += key;
    guint keyval = 0;
    GdkModifierType mods;
    // Only a test: GTK sets the key to 0 when it cannot read the text, as for "<Control>Foo".
    // Nodes store only text that has passed here, so build_item parses it again without a check.
    gtk_accelerator_parse(gtk.c_str(), &keyval, &mods);
    if (keyval == 0)
        return std::nullopt;
    return gtk;
}

// --- GTK widgets from the model --------------------------------------------------------------

struct Activation {
    // What one widget's handler needs. The weak pointer lets a node die while a widget made from
    // it still exists; the window is the one the widget was built for.
    App* app;
    std::weak_ptr<MenuNode> node;
    Window window;
};

// GObject calls this when the handler is disconnected, at the latest when the item is destroyed;
// each Activation belongs to exactly one handler.
void free_activation(gpointer data, GClosure*)
{
    delete static_cast<Activation*>(data);
}

void on_activate(GtkMenuItem* item, gpointer data)
{
    auto* activation = static_cast<Activation*>(data);
    // Empty when the node has left the table and all menus but its widget has not been rebuilt
    // yet.
    auto node = activation->node.lock();
    if (!node)
        return;
    // GTK flips the check mark before this handler runs, so the widget already has the new state
    // and the model copies it. The rebuild must be deferred: done here, it would destroy the very
    // item that is being activated.
    if (node->kind == Kind::Check) {
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
        // Other bars that show the same item follow.
        refresh_soon(*activation->app);
    }
    // Only predefined items have a command. The event below is sent for them as well, so a page
    // hears "copy" after the copying was requested.
    if (node->editing_command) {
        if (WebKitWebView* view = activation->window.web_view())
            webkit_web_view_execute_editing_command(view, node->editing_command);
    }
    activation->app->emit_to(activation->window, MENU_EVENT, Json{{"id", node->id}});
}

// build_menu and build_item call each other, down one level per submenu. `shell` is the empty menu
// or menu bar to fill, and is returned. A null `accel` means a popup, whose shortcuts are shown
// but not bound.
GtkWidget* build_menu(App& app, const MenuNode& node, const Window& window, GtkAccelGroup* accel, GtkWidget* shell,
                      int depth = 0);

GtkWidget* build_item(App& app, const std::shared_ptr<MenuNode>& node, const Window& window, GtkAccelGroup* accel,
                      int depth)
{
    // A separator has no label, shortcut or handler, so the rest does not apply to it.
    if (node->kind == Kind::Separator)
        return gtk_separator_menu_item_new();

    GtkWidget* item = node->kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // The label is made by hand, because an item with an icon needs a box around both. It reads
    // the shortcut to show from the item it is tied to here.
    GtkWidget* label = gtk_accel_label_new(node->text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    if (node->icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        // image_pixbuf returns a new pixbuf. The GtkImage takes its own reference, so this one can
        // go at the end of the block.
        auto pixbuf = base::GObjectPtr<GdkPixbuf>::adopt(image_pixbuf(*node->icon));
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), label);
    }
    if (node->kind == Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    gtk_widget_set_sensitive(item, node->enabled);

    // With a group, the keys activate the item and the label shows them by itself. Without one,
    // the shortcut is only written on the label.
    if (!node->accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods;
        gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
        if (accel)
            gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        else
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    // A submenu's item gets no handler, so opening a submenu sends no event.
    if (node->kind == Kind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(app, *node, window, accel, gtk_menu_new(), depth + 1));
    } else {
        // Connected after the check state is set, so that setting it sends no event.
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{&app, node, window},
                              free_activation, GConnectFlags(0));
    }
    return item;
}

GtkWidget* build_menu(App& app, const MenuNode& node, const Window& window, GtkAccelGroup* accel, GtkWidget* shell,
                      int depth)
{
    // Only a GtkMenu takes the group this way; for a menu bar, refresh adds the group to the
    // window.
    if (accel && GTK_IS_MENU(shell))
        gtk_menu_set_accel_group(GTK_MENU(shell), accel);
    // The root has depth 0, so a menu at depth 33 stays empty. The bound is needed because
    // items_of measures only the items being added, not how deep the menu that receives them
    // already lies.
    if (depth > MAX_DEPTH)
        return shell;
    for (const auto& child : node.items)
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(app, child, window, accel, depth));
    return shell;
}

// `window` must be the one that shows the bar, as the group is taken off it. Both fields end up
// null, so a second call does nothing.
void remove_bar(GtkWindow* window, Bar& bar)
{
    if (bar.widget)
        gtk_widget_destroy(bar.widget);
    if (bar.accel) {
        gtk_window_remove_accel_group(window, bar.accel);
        g_object_unref(bar.accel);
    }
    bar = Bar{};
}

// Makes every window's menu bar anew from the model: its own menu, else the application's.
void refresh(App& app)
{
    MenuState& state = menu_state(app);
    for (const Window& window : app.windows()) {
        GtkWindow* gtk = window.gtk_window();
        WebKitWebView* view = window.web_view();
        // A window without its GTK parts is passed over and its entry in `bars` stays as it was.
        if (!gtk || !view)
            continue;
        auto own = state.window_menus.find(window.label());
        // The window's own menu wins even if it has no items; the application's menu is not merged
        // into it.
        std::shared_ptr<MenuNode> menu = own != state.window_menus.end() ? own->second : state.app_menu;
        // Makes an empty Bar at a window's first refresh. The old bar is removed before the tests
        // below, so it disappears even when no menu takes its place.
        Bar& bar = state.bars[window.label()];
        remove_bar(gtk, bar);
        if (!menu)
            continue;
        // The bar goes into the box that holds the web view; if the parent is not a box, the
        // window gets no bar.
        GtkWidget* layout = gtk_widget_get_parent(GTK_WIDGET(view));
        if (!GTK_IS_BOX(layout))
            continue;
        // Each bar has a group of its own, so removing the bar also ends its shortcuts, and a
        // shortcut acts only in its window.
        bar.accel = gtk_accel_group_new();
        gtk_window_add_accel_group(gtk, bar.accel);
        bar.widget = build_menu(app, *menu, window, bar.accel, gtk_menu_bar_new());
        gtk_box_pack_start(GTK_BOX(layout), bar.widget, FALSE, FALSE, 0);
        // GTK 3 widgets start hidden, and this shows the bar with all its items.
        gtk_widget_show_all(bar.widget);
    }
}

// For changes to the model: rebuilds the bars from the GUI loop, after the current command or
// signal handler has returned. An open popup is not rebuilt.
void refresh_soon(App& app)
{
    MenuState& state = menu_state(app);
    if (state.refresh_pending)
        return;
    state.refresh_pending = true;
    post_to_gui([&app, &state] {
        // Cleared before the rebuild, so that a change made during it can post another one.
        state.refresh_pending = false;
        refresh(app);
    });
}

// --- commands ----------------------------------------------------------------------------------

Read<std::shared_ptr<MenuNode>> node_arg(Invocation& call, std::string_view key = "rid")
{
    auto id = resource_id(ArgReader(call), key);
    if (!id)
        return tl::unexpected(id.error());
    // An image's id is refused like an unknown id, since the lookup also checks the type.
    return resources(call.app()).get<MenuNode>(*id);
}

Json describe(App& app, const std::shared_ptr<MenuNode>& node)
{
    // `rid` is 0 for a node that is not in the table, so callers add the node first if it is
    // missing.
    return Json{{"rid", resources(app).id_of(node.get())}, {"id", node->id}, {"kind", kind_name(node->kind)}};
}

Read<Kind> kind_arg(const std::string& text)
{
    // Predefined is left out on purpose of the kinds a page may ask for, and the comparison is
    // exact: "menuitem" is refused.
    for (Kind kind : {Kind::Menu, Kind::Submenu, Kind::Item, Kind::Check, Kind::Separator}) {
        if (kind_name(kind) == text)
            return kind;
    }
    return tl::unexpected("unknown menu item kind `" + text + "`: expected Menu, Submenu, MenuItem, Check or Separator");
}

// Whether `node` is `target` or holds it at any depth (an item may not go into itself).
bool holds(const MenuNode& node, const MenuNode* target)
{
    // Compares addresses, not text ids, which may repeat. The walk ends only because menus contain
    // no cycles, which this very test ensures in items_of.
    if (&node == target)
        return true;
    return std::any_of(node.items.begin(), node.items.end(), [&](const auto& child) { return holds(*child, target); });
}

// Whether the node's items nest no deeper than `levels`.
bool within_depth(const MenuNode& node, int levels)
{
    // A node without items passes at any level, even 0. A submenu of plain items needs 1, and a
    // submenu in a submenu with items needs 2.
    if (node.items.empty())
        return true;
    if (levels <= 0)
        return false;
    return std::all_of(node.items.begin(), node.items.end(),
                       [&](const auto& child) { return within_depth(*child, levels - 1); });
}

// The items of `list` (resource ids), checked to fit into `menu`.
Read<std::vector<std::shared_ptr<MenuNode>>> items_of(App& app, const Json* list, const MenuNode& menu,
                                                      const std::string& command)
{
    const std::string expected = "invalid args `items` for command `" + command + "`: expected a sequence of resource ids";
    // A missing or null list arrives as a null pointer and is an error here; apply_options, where
    // `items` is optional, handles that case before it calls.
    if (!list || !list->is_array())
        return tl::unexpected(expected);
    std::vector<std::shared_ptr<MenuNode>> items;
    for (const Json& entry : *list) {
        // Negative numbers and fractions are refused. The range is tested before the cast, or
        // 4294967297 would wrap around to the id 1.
        if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > UINT32_MAX)
            return tl::unexpected(expected);
        auto item = resources(app).get<MenuNode>(static_cast<std::uint32_t>(entry.get<std::uint64_t>()));
        if (!item)
            return tl::unexpected(item.error());
        if ((*item)->kind == Kind::Menu)
            return tl::unexpected(std::string("a menu cannot be an item of another menu"));
        if (!within_depth(**item, MAX_DEPTH))
            return tl::unexpected("menus nest at most " + std::to_string(MAX_DEPTH) + " levels deep");
        // Without this, a submenu put into one of its own descendants would form a cycle and
        // endless recursion. The same item may still stand in several menus. The depth test comes
        // first, so this walk covers only shallow trees.
        if (holds(**item, &menu))
            return tl::unexpected(std::string("an item cannot be put into itself"));
        items.push_back(std::move(*item));
    }
    // The list is returned only when each entry has passed, so one bad id leaves the caller's menu
    // unchanged.
    return items;
}

Read<std::vector<std::shared_ptr<MenuNode>>> items_for(Invocation& call, const MenuNode& menu)
{
    auto list = ArgReader(call).optional_value("items");
    if (!list)
        return tl::unexpected(list.error());
    // `*list` is null when the call has no `items`, which items_of reports.
    return items_of(call.app(), *list, menu, call.command());
}

Read<std::shared_ptr<MenuNode>> container_arg(Invocation& call)
{
    auto menu = node_arg(call);
    if (!menu)
        return menu;
    if (!(*menu)->holds_items())
        return tl::unexpected("resource " + std::string(kind_name((*menu)->kind)) + " holds no items");
    return menu;
}

// Applies the optional settings of `options` (id, text, enabled, checked, accelerator, icon,
// items) to a new node.
Read<void> apply_options(Invocation& call, MenuNode& node, const Json& options)
{
    if (!options.is_object())
        return tl::unexpected("invalid args `options` for command `" + call.command() + "`: expected a map");
    // The nested map is wrapped as a payload, so that the usual readers serve it and their errors
    // name the command.
    Payload payload = options;
    ArgReader args(call.command(), payload);
    auto id = args.optional_text("id");
    auto text = args.optional_text("text");
    auto enabled = args.optional_flag("enabled");
    auto checked = args.optional_flag("checked");
    auto accelerator = args.optional_text("accelerator");
    // Takes the first error in the order listed; a value that was read well gives a null pointer.
    // Nothing has been written to the node up to here.
    for (const std::string* error : {id ? nullptr : &id.error(), text ? nullptr : &text.error(),
                                     enabled ? nullptr : &enabled.error(), checked ? nullptr : &checked.error(),
                                     accelerator ? nullptr : &accelerator.error()}) {
        if (error)
            return tl::unexpected(*error);
    }
    // The outer value is the successful read, the inner one the optional argument. An absent
    // option keeps the default that make_node or the struct gave.
    if (*id)
        node.id = **id;
    if (*text)
        node.text = **text;
    if (*enabled)
        node.enabled = **enabled;
    if (*checked)
        node.checked = **checked;
    if (*accelerator) {
        auto gtk = gtk_accelerator(**accelerator);
        if (!gtk)
            return tl::unexpected("invalid accelerator `" + **accelerator + "`");
        // Stored in GTK's form, not as the page wrote it.
        node.accelerator = *gtk;
    }
    // An explicit null counts as absent, here and for `items`.
    if (auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
        if (!icon->is_number_unsigned() || icon->get<std::uint64_t>() > UINT32_MAX)
            return tl::unexpected("invalid args `icon` for command `" + call.command() + "`: expected an image id");
        auto image = resources(call.app()).get<Image>(static_cast<std::uint32_t>(icon->get<std::uint64_t>()));
        if (!image)
            return tl::unexpected(image.error());
        node.icon = std::move(*image);
    }
    if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
        if (!node.holds_items())
            return tl::unexpected("a " + std::string(kind_name(node.kind)) + " holds no items");
        auto list = items_of(call.app(), &*items, node, call.command());
        if (!list)
            return tl::unexpected(list.error());
        node.items = std::move(*list);
    }
    // A failure above may leave the node partly filled. That does no harm to new_menu, which has
    // not put it in the table and drops it.
    return {};
}

std::shared_ptr<MenuNode> make_node(App& app, Kind kind, std::string text = {})
{
    auto node = std::make_shared<MenuNode>();
    node->kind = kind;
    node->text = std::move(text);
    // Gives "menu-item-1", "menu-item-2" and so on. A number is used up even if the page then sets
    // its own id or the options fail. The node is not in the table yet.
    node->id = "menu-item-" + std::to_string(menu_state(app).next_id++);
    return node;
}

Json hold(App& app, std::shared_ptr<MenuNode> node)
{
    // `node` is passed on without a move because its id is still needed for the answer.
    std::uint32_t rid = resources(app).add(node);
    return Json{{"rid", rid}, {"id", node->id}};
}

CommandResult new_menu(Invocation& call)
{
    ArgReader args(call);
    auto kind_text = args.text("kind");
    if (!kind_text)
        return command_error(kind_text.error());
    auto kind = kind_arg(*kind_text);
    if (!kind)
        return command_error(kind.error());
    auto options = args.optional_value("options");
    if (!options)
        return command_error(options.error());
    auto node = make_node(call.app(), *kind);
    if (*options) {
        if (auto applied = apply_options(call, *node, **options); !applied)
            return command_error(applied.error());
    }
    // The node enters the table only after its options were accepted, so a failed call leaves no
    // resource behind.
    return hold(call.app(), std::move(node));
}

// The default menu bar: an Edit menu whose items run the web view's editing commands.
CommandResult create_default(Invocation& call)
{
    App& app = call.app();
    auto menu = make_node(app, Kind::Menu);
    auto edit = make_node(app, Kind::Submenu, "Edit");
    // Fixed ids replace the generated ones, so that pages can find these nodes with `get`.
    edit->id = "edit";
    struct Entry {
        const char* id;
        const char* text;
        const char* command;
    };
    for (const Entry& entry : {Entry{"undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO}, Entry{"redo", "Redo", WEBKIT_EDITING_COMMAND_REDO},
                               Entry{"", "", nullptr}, Entry{"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
                               Entry{"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
                               Entry{"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
                               Entry{"select-all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL}}) {
        // An entry with a null command stands for a separator, which keeps its generated id.
        auto item = make_node(app, entry.command ? Kind::Predefined : Kind::Separator, entry.text);
        if (entry.command) {
            item->id = entry.id;
            item->editing_command = entry.command;
        }
        // Every node gets a resource id, though the answer names only the menu; pages reach the
        // others through `items` or `get`.
        resources(app).add(item);
        edit->items.push_back(std::move(item));
    }
    resources(app).add(edit);
    menu->items.push_back(std::move(edit));
    // The menu is only built and held; it appears once a page sets it as a menu bar or pops it up.
    return hold(app, std::move(menu));
}

std::shared_ptr<MenuNode> find_by_id(const MenuNode& node, const std::string& id, int depth = 0)
{
    if (depth > MAX_DEPTH)
        return nullptr;
    // Searches depth first, in menu order, and tests a child before its own items, so the first of
    // several equal ids wins. The starting node itself is never a result.
    for (const auto& child : node.items) {
        if (child->id == id)
            return child;
        if (auto found = find_by_id(*child, id, depth + 1))
            return found;
    }
    return nullptr;
}

CommandResult get(Invocation& call)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    auto id = ArgReader(call).text("id");
    if (!id)
        return command_error(id.error());
    auto found = find_by_id(**menu, *id);
    // An id that matches nothing is answered with null, not with an error.
    if (!found)
        return nullptr;
    // The page may have closed the item's resource while the menu still held it. It then gets a
    // new number, as ids are not reused.
    if (!resources(call.app()).id_of(found.get()))
        resources(call.app()).add(found);
    return describe(call.app(), found);
}

CommandResult items(Invocation& call)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    Json out = Json::array();
    for (const auto& child : (*menu)->items) {
        // An item closed by the page but still in the menu gets a new id.
        if (!resources(call.app()).id_of(child.get()))
            resources(call.app()).add(child);
        // Direct children only, in menu order; a submenu's items take another call with its rid.
        out.push_back(describe(call.app(), child));
    }
    return out;
}

// Puts the `items` of the call into the menu at `at` (clamped to the end).
CommandResult put(Invocation& call, std::optional<size_t> at)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    // The list is checked in full before the menu changes.
    auto list = items_for(call, **menu);
    if (!list)
        return command_error(list.error());
    auto& children = (*menu)->items;
    // Without a position the items go to the end. Position 10 in a menu of three becomes 3.
    size_t position = std::min(at.value_or(children.size()), children.size());
    // The items keep their order: prepending a and b to a menu that holds c gives a, b, c.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), list->begin(), list->end());
    refresh_soon(call.app());
    return nullptr;
}

CommandResult append(Invocation& call)
{
    return put(call, std::nullopt);
}

CommandResult prepend(Invocation& call)
{
    return put(call, 0);
}

CommandResult insert(Invocation& call)
{
    // Negative positions are refused; one past the end is accepted, and put clamps it.
    auto position = ArgReader(call).whole_in("position", 0, INT32_MAX);
    if (!position)
        return command_error(position.error());
    return put(call, static_cast<size_t>(*position));
}

CommandResult remove(Invocation& call)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    auto item = node_arg(call, "item");
    if (!item)
        return command_error(item.error());
    auto& children = (*menu)->items;
    // Finds the node itself, not one with an equal id, among the direct children only. If it
    // stands there twice, the first is taken out.
    auto it = std::find(children.begin(), children.end(), *item);
    if (it == children.end())
        return command_error("the item is not in this menu");
    // The item remains a resource and can be put into a menu again.
    children.erase(it);
    refresh_soon(call.app());
    return nullptr;
}

CommandResult remove_at(Invocation& call)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    auto position = ArgReader(call).whole_in("position", 0, INT32_MAX);
    if (!position)
        return command_error(position.error());
    auto& children = (*menu)->items;
    // Past the end there is nothing to remove, which is answered with null instead of an error.
    if (static_cast<size_t>(*position) >= children.size())
        return nullptr;
    // Keeps the node alive: if the page had closed its resource, the menu's share could be the
    // last, and erasing would destroy it before it is described.
    auto removed = children[static_cast<size_t>(*position)];
    children.erase(children.begin() + *position);
    if (!resources(call.app()).id_of(removed.get()))
        resources(call.app()).add(removed);
    refresh_soon(call.app());
    return describe(call.app(), removed);
}

// An item that has a text (everything but a menu and a separator).
Read<std::shared_ptr<MenuNode>> labelled(Invocation& call)
{
    auto node = node_arg(call);
    if (!node)
        return node;
    // Predefined items pass, so a page can rename or disable "Copy".
    if ((*node)->kind == Kind::Menu || (*node)->kind == Kind::Separator)
        return tl::unexpected("a " + std::string(kind_name((*node)->kind)) + " has no text or state");
    return node;
}

CommandResult text(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    return (*node)->text;
}

CommandResult set_text(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    auto text = ArgReader(call).text("text");
    if (!text)
        return command_error(text.error());
    (*node)->text = *text;
    // The model is changed first and the bars are rebuilt from it later; no widget is edited in
    // place.
    refresh_soon(call.app());
    return nullptr;
}

CommandResult is_enabled(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    return (*node)->enabled;
}

CommandResult set_enabled(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    auto enabled = ArgReader(call).flag("enabled");
    if (!enabled)
        return command_error(enabled.error());
    (*node)->enabled = *enabled;
    refresh_soon(call.app());
    return nullptr;
}

Read<std::shared_ptr<MenuNode>> check_item(Invocation& call)
{
    auto node = node_arg(call);
    if (!node)
        return node;
    // Submenus and plain items have the field too, but it has no effect on them, so asking for it
    // is an error.
    if ((*node)->kind != Kind::Check)
        return tl::unexpected("a " + std::string(kind_name((*node)->kind)) + " has no checked state");
    return node;
}

CommandResult is_checked(Invocation& call)
{
    auto node = check_item(call);
    if (!node)
        return command_error(node.error());
    // Read from the model, which on_activate keeps in step with the user's clicks.
    return (*node)->checked;
}

CommandResult set_checked(Invocation& call)
{
    auto node = check_item(call);
    if (!node)
        return command_error(node.error());
    auto checked = ArgReader(call).flag("checked");
    if (!checked)
        return command_error(checked.error());
    (*node)->checked = *checked;
    // Sends no menu event: the rebuild sets the check mark before it connects the handler.
    refresh_soon(call.app());
    return nullptr;
}

CommandResult set_accelerator(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    auto accelerator = ArgReader(call).optional_text("accelerator");
    if (!accelerator)
        return command_error(accelerator.error());
    // Stays empty when the argument is absent or null, which takes the shortcut away. Text that
    // cannot be read returns an error and leaves the old shortcut in place.
    std::string gtk;
    if (*accelerator) {
        auto parsed = gtk_accelerator(**accelerator);
        if (!parsed)
            return command_error("invalid accelerator `" + **accelerator + "`");
        gtk = *parsed;
    }
    (*node)->accelerator = gtk;
    refresh_soon(call.app());
    return nullptr;
}

CommandResult set_icon(Invocation& call)
{
    auto node = labelled(call);
    if (!node)
        return command_error(node.error());
    ArgReader args(call);
    // Read as an optional value first, to tell "no icon" from a wrong id; only then is the same
    // argument read as a resource id.
    auto icon = args.optional_value("icon");
    if (!icon)
        return command_error(icon.error());
    // Stays null without an argument, and so removes the icon.
    std::shared_ptr<Image> image;
    if (*icon) {
        auto id = resource_id(args, "icon");
        if (!id)
            return command_error(id.error());
        auto held = resources(call.app()).get<Image>(*id);
        if (!held)
            return command_error(held.error());
        image = std::move(*held);
    }
    (*node)->icon = std::move(image);
    refresh_soon(call.app());
    return nullptr;
}

void destroy_later(GtkMenuShell* menu, gpointer)
{
    // The activated item still runs after the menu closes: destroy the menu afterwards.
    g_object_ref(menu);
    // The extra reference keeps the pointer valid until the posted function runs, whatever else
    // lets go of the menu in between.
    post_to_gui([menu] {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
    });
}

// Pops the menu up in the window (the caller's unless `window` names one) at `at` ({x, y} in
// physical pixels from the window's top left corner), or at the pointer.
CommandResult popup(Invocation& call)
{
    auto menu = container_arg(call);
    if (!menu)
        return command_error(menu.error());
    ArgReader args(call);
    auto label = args.optional_text("window");
    if (!label)
        return command_error(label.error());
    Window window = call.window();
    if (*label) {
        auto named = call.app().window(**label);
        if (!named)
            return command_error("window not found: " + **label);
        window = *named;
    }
    GtkWindow* gtk = window.gtk_window();
    // Null also for a window that is not realized yet, as it then has no GDK window to place the
    // menu in.
    GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
    if (!gdk)
        return command_error(std::string("window not found"));
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
    // The menu is anchored to this one-pixel rectangle; it stays at the window's corner if no
    // pointer device is found.
    GdkRectangle rect{0, 0, 1, 1};
    auto at = args.optional_value("at");
    if (!at)
        return command_error(at.error());
    if (*at) {
        Payload point = **at;
        ArgReader coordinates(call.command(), point);
        auto x = coordinates.number("x");
        if (!x)
            return command_error(x.error());
        auto y = coordinates.number("y");
        if (!y)
            return command_error(y.error());
        // Also keeps the casts below in range, since a number too large for an int must not be
        // converted.
        if (*x < 0 || *y < 0 || *x > 65535 || *y > 65535)
            return command_error(std::string("the popup position is outside the window"));
        // GTK counts in logical pixels: at scale 2, x = 301 becomes 150. The pointer position in
        // the other branch is logical already and is not divided.
        rect.x = static_cast<int>(*x / scale);
        rect.y = static_cast<int>(*y / scale);
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // No accelerator group, so the popup does not bind shortcuts a second time beside the menu
    // bar's.
    GtkWidget* shell = build_menu(call.app(), **menu, window, nullptr, gtk_menu_new());
    gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(gtk), nullptr);
    g_signal_connect(shell, "deactivate", G_CALLBACK(destroy_later), nullptr);
    gtk_widget_show_all(shell);
    // Puts the menu's top left corner on the rectangle's. The command answers without waiting for
    // a choice, which arrives later as a menu event.
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return nullptr;
}

Read<std::shared_ptr<MenuNode>> whole_menu(Invocation& call)
{
    auto menu = node_arg(call);
    if (!menu)
        return menu;
    // A submenu holds items too, but only a Menu can be a root.
    if ((*menu)->kind != Kind::Menu)
        return tl::unexpected("only a Menu can be a menu bar, not a " + std::string(kind_name((*menu)->kind)));
    return menu;
}

CommandResult set_as_app_menu(Invocation& call)
{
    auto menu = whole_menu(call);
    if (!menu)
        return command_error(menu.error());
    menu_state(call.app()).app_menu = std::move(*menu);
    // Rebuilt at once, not posted, so the bars have changed when the command answers. Windows with
    // their own menu keep it.
    refresh(call.app());
    return nullptr;
}

CommandResult set_as_window_menu(Invocation& call)
{
    auto menu = whole_menu(call);
    if (!menu)
        return command_error(menu.error());
    auto label = ArgReader(call).optional_text("window");
    if (!label)
        return command_error(label.error());
    std::string target = *label ? **label : call.window().label();
    // Checked first, so that no menu is stored under a label without a window, where a later
    // window of that name would pick it up.
    if (!call.app().window(target))
        return command_error("window not found: " + target);
    // Replaces an earlier menu of the window. The entry lasts until the window is destroyed;
    // closing the menu's resource does not remove it.
    menu_state(call.app()).window_menus[target] = std::move(*menu);
    refresh(call.app());
    return nullptr;
}

// The keys are the command names that pages call. The two macOS commands exist here so that a call
// is answered as unsupported instead of as an unknown command.
constexpr auto COMMANDS = std::to_array<Command>({
    {"new", SyncCommand{new_menu}},
    {"create_default", SyncCommand{create_default}},
    {"get", SyncCommand{get}},
    {"items", SyncCommand{items}},
    {"insert", SyncCommand{insert}},
    {"append", SyncCommand{append}},
    {"prepend", SyncCommand{prepend}},
    {"remove", SyncCommand{remove}},
    {"remove_at", SyncCommand{remove_at}},
    {"text", SyncCommand{text}},
    {"set_text", SyncCommand{set_text}},
    {"is_enabled", SyncCommand{is_enabled}},
    {"set_enabled", SyncCommand{set_enabled}},
    {"is_checked", SyncCommand{is_checked}},
    {"set_checked", SyncCommand{set_checked}},
    {"set_accelerator", SyncCommand{set_accelerator}},
    {"set_icon", SyncCommand{set_icon}},
    {"popup", SyncCommand{popup}},
    {"set_as_app_menu", SyncCommand{set_as_app_menu}},
    {"set_as_window_menu", SyncCommand{set_as_window_menu}},
    {"set_as_macos_windows_menu", SyncCommand{not_supported}},
    {"set_as_macos_help_menu", SyncCommand{not_supported}},
});

} // namespace

const CoreModule MENU{"menu", COMMANDS};

} // namespace webshell::core
