"""Menus from a page of the main window: building and editing the model, the menu bar above the
web view, items activated for real (a key press on an accelerator, a pointer click in a popped
up menu) reaching the page as events, and the errors of bad menu calls."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import OK_NULL, active_window, err, ok, same_window, start_program, wait_for  # noqa: E402

M = "plugin:menu|"


def _value(d, command, args=None, page="main"):
    got = d.call(page, command, args)
    assert got["ok"], (command, args, got)
    return got["value"]


def _new(d, kind, **options):
    return _value(d, M + "new", {"kind": kind, "options": options})


def _start(t):
    d, s, prog, windows = start_program(t)
    # The page records every menu event it hears.
    assert d.run("main", """
      window.menuEvents = [];
      await window.__WEBSHELL__.event.listen('webshell://menu-event',
                                             function (e) { window.menuEvents.push(e.payload); });
      return true;""")
    return d, s, prog, windows["main"]


def _events(d):
    return d.run("main", "return window.menuEvents;")


def test_menu_model_and_its_errors(t):
    d, _s, _prog, _main = _start(t)
    greet = _new(d, "MenuItem", id="greet", text="Greet")
    flag = _new(d, "Check", id="flag", text="Flag", checked=True)
    sep = _new(d, "Separator")
    sub = _new(d, "Submenu", id="file", text="File", items=[greet["rid"], sep["rid"]])
    menu = _new(d, "Menu", items=[sub["rid"]])
    assert greet["id"] == "greet" and sep["id"].startswith("menu-item-")

    def item(x, kind):
        return {"rid": x["rid"], "id": x["id"], "kind": kind}
    cases = [
        (M + "items", {"rid": menu["rid"]}, ok([item(sub, "Submenu")])),
        (M + "get", {"rid": menu["rid"], "id": "greet"}, ok(item(greet, "MenuItem"))),
        (M + "get", {"rid": menu["rid"], "id": "nothing"}, OK_NULL),
        (M + "append", {"rid": sub["rid"], "items": [flag["rid"]]}, OK_NULL),
        (M + "items", {"rid": sub["rid"]}, ok([item(greet, "MenuItem"), item(sep, "Separator"), item(flag, "Check")])),
        (M + "remove", {"rid": sub["rid"], "item": sep["rid"]}, OK_NULL),
        (M + "remove", {"rid": sub["rid"], "item": sep["rid"]}, err("the item is not in this menu")),
        (M + "insert", {"rid": sub["rid"], "items": [sep["rid"]], "position": 1}, OK_NULL),
        (M + "remove_at", {"rid": sub["rid"], "position": 2}, ok(item(flag, "Check"))),
        (M + "remove_at", {"rid": sub["rid"], "position": 9}, OK_NULL),
        (M + "prepend", {"rid": sub["rid"], "items": [flag["rid"]]}, OK_NULL),
        (M + "items", {"rid": sub["rid"]}, ok([item(flag, "Check"), item(greet, "MenuItem"), item(sep, "Separator")])),
        (M + "text", {"rid": greet["rid"]}, ok("Greet")),
        (M + "set_text", {"rid": greet["rid"], "text": "Hello"}, OK_NULL),
        (M + "text", {"rid": greet["rid"]}, ok("Hello")),
        (M + "is_enabled", {"rid": greet["rid"]}, ok(True)),
        (M + "set_enabled", {"rid": greet["rid"], "enabled": False}, OK_NULL),
        (M + "is_enabled", {"rid": greet["rid"]}, ok(False)),
        (M + "set_enabled", {"rid": greet["rid"], "enabled": True}, OK_NULL),
        (M + "is_checked", {"rid": flag["rid"]}, ok(True)),
        (M + "set_checked", {"rid": flag["rid"], "checked": False}, OK_NULL),
        (M + "is_checked", {"rid": flag["rid"]}, ok(False)),
        (M + "set_accelerator", {"rid": greet["rid"], "accelerator": "CmdOrCtrl+Shift+K"}, OK_NULL),
        (M + "set_accelerator", {"rid": greet["rid"], "accelerator": None}, OK_NULL),
        (M + "set_icon", {"rid": greet["rid"], "icon": None}, OK_NULL),
        # Errors.
        (M + "new", {"kind": "Tray"},
         err("unknown menu item kind `Tray`: expected Menu, Submenu, MenuItem, Check or Separator")),
        (M + "new", {"kind": "MenuItem", "options": {"text": 5}},
         err("invalid args `text` for command `plugin:menu|new`: invalid type: integer `5`, expected a string")),
        (M + "new", {"kind": "MenuItem", "options": {"items": []}}, err("a MenuItem holds no items")),
        (M + "append", {"rid": sub["rid"], "items": [menu["rid"]]}, err("a menu cannot be an item of another menu")),
        (M + "append", {"rid": sub["rid"], "items": [sub["rid"]]}, err("an item cannot be put into itself")),
        (M + "append", {"rid": greet["rid"], "items": [flag["rid"]]}, err("resource MenuItem holds no items")),
        (M + "append", {"rid": sub["rid"], "items": "x"},
         err("invalid args `items` for command `plugin:menu|append`: expected a sequence of resource ids")),
        (M + "append", {"rid": sub["rid"], "items": [777777]}, err("resource id 777777 is invalid")),
        (M + "is_checked", {"rid": greet["rid"]}, err("a MenuItem has no checked state")),
        (M + "text", {"rid": sep["rid"]}, err("a Separator has no text or state")),
        (M + "set_accelerator", {"rid": greet["rid"], "accelerator": "Ctrl+Hyper+Nothing"},
         err("invalid accelerator `Ctrl+Hyper+Nothing`")),
        (M + "set_icon", {"rid": greet["rid"], "icon": menu["rid"]}, err(f"resource id {menu['rid']} is invalid")),
        (M + "set_as_window_menu", {"rid": sub["rid"]}, err("only a Menu can be a menu bar, not a Submenu")),
        (M + "set_as_window_menu", {"rid": menu["rid"], "window": "nobody"}, err("window not found: nobody")),
        (M + "set_as_macos_windows_menu", {"rid": menu["rid"]},
         err("plugin:menu|set_as_macos_windows_menu: not supported on this platform")),
        (M + "set_as_macos_help_menu", {"rid": menu["rid"]},
         err("plugin:menu|set_as_macos_help_menu: not supported on this platform")),
        (M + "text", {"rid": "one"},
         err("invalid args `rid` for command `plugin:menu|text`: invalid type: string \"one\", expected an integer")),
    ]
    got = d.calls("main", [(c, a) for c, a, _ in cases])
    for (command, args, expected), answer in zip(cases, got):
        assert answer == expected, (command, args, answer)

    # A closed item is gone for the page, though the menu that holds it keeps it.
    assert d.call("main", "plugin:resources|close", {"rid": flag["rid"]}) == OK_NULL
    assert d.call("main", M + "text", {"rid": flag["rid"]}) == err(f"resource id {flag['rid']} is invalid")
    first = _value(d, M + "items", {"rid": sub["rid"]})[0]
    assert first["id"] == "flag" and first["rid"] != flag["rid"], first

    default = _value(d, M + "create_default")
    edit = _value(d, M + "items", {"rid": default["rid"]})
    assert [e["id"] for e in edit] == ["edit"]
    names = [_value(d, M + "text", {"rid": e["rid"]}) if e["kind"] != "Separator" else "-"
             for e in _value(d, M + "items", {"rid": edit[0]["rid"]})]
    assert names == ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"], names


def test_menu_bar_and_activation(t):
    d, s, prog, main = _start(t)
    greet = _new(d, "MenuItem", id="greet", text="Greet", accelerator="Ctrl+Shift+K")
    sub = _new(d, "Submenu", id="file", text="File", items=[greet["rid"]])
    menu = _new(d, "Menu", items=[sub["rid"]])
    size_before = _value(d, "plugin:webview|webview_size")
    assert _value(d, "plugin:webview|webview_position") == {"x": 0, "y": 0}

    # A window's menu bar sits above the web view, which gives up the bar's height.
    assert d.call("main", M + "set_as_window_menu", {"rid": menu["rid"]}) == OK_NULL
    wait_for(lambda: _value(d, "plugin:webview|webview_position")["y"] > 0, "a menu bar above the web view")
    bar = _value(d, "plugin:webview|webview_position")["y"]
    wait_for(lambda: _value(d, "plugin:webview|webview_size") ==
             {"width": size_before["width"], "height": size_before["height"] - bar}, "the web view below the bar")

    # The accelerator, pressed for real, activates the item.
    assert d.call("main", "tulve_window_ctl", {"op": "front"}) == OK_NULL
    wait_for(lambda: same_window(main, active_window(s)), "main active")
    main._x(["xdotool", "key", "ctrl+shift+k"])
    wait_for(lambda: _events(d) == [{"id": "greet"}], "the greet event")

    # A disabled item does not answer its accelerator.
    assert d.call("main", M + "set_enabled", {"rid": greet["rid"], "enabled": False}) == OK_NULL
    time.sleep(0.3)
    main._x(["xdotool", "key", "ctrl+shift+k"])
    time.sleep(0.7)
    assert _events(d) == [{"id": "greet"}]

    # A popped up menu: a pointer click on its first item, a check item, which flips.
    flag = _new(d, "Check", id="flag", text="Flag the item")
    pop = _new(d, "Menu", items=[flag["rid"]])
    assert d.call("main", M + "popup", {"rid": pop["rid"], "at": {"x": 60, "y": 80}}) == OK_NULL
    time.sleep(0.5)
    main.click(90, 80 + 12)
    wait_for(lambda: _events(d)[-1:] == [{"id": "flag"}], "the flag event")
    assert _value(d, M + "is_checked", {"rid": flag["rid"]}) is True

    # The application menu shows on windows without their own, those opened later included.
    assert d.call("main", M + "set_as_app_menu", {"rid": menu["rid"]}) == OK_NULL
    args = {"url": t.server.url(f"{t.panel_path}/w/private-m"), "label": "private-m", "title": "private-m"}
    assert d.call("main", "tulve_open_window", args) == OK_NULL
    d.wait_ready("private-m")
    prog.wait_window(title="private-m")
    wait_for(lambda: _value(d, "plugin:webview|webview_position", {"label": "private-m"})["y"] == bar,
             "the application menu bar on the new window")
