"""The framework's core modules from pages of real windows: the window queries against what the
window really is (after tulve_window_ctl sizes, maximizes, goes full screen), events between
windows' pages, images and resources, the path rules, the app's identity and events, the web
view queries, bad arguments, and what pages may not do at all."""

import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import (OK_NULL, active_window, err, ok, open_extra, same_window, start_program,  # noqa: E402
                        wait_for)

ACL = "Command {} not allowed by ACL"
SCREEN = (1920, 1200)
IDENTIFIER = "io.tulve.desktop.dorvantel"


def _check(d, page_id, cases):
    got = d.calls(page_id, [(c, a) for c, a, _ in cases])
    for (command, args, expected), answer in zip(cases, got):
        assert answer == expected, (command, args, answer)


def _value(d, page_id, command, args=None):
    got = d.call(page_id, command, args)
    assert got["ok"], (command, args, got)
    return got["value"]


def _ctl(d, page_id, **args):
    assert d.call(page_id, "tulve_window_ctl", args) == OK_NULL, args


def _size(d, page_id, label=None):
    args = {"label": label} if label else {}
    got = _value(d, page_id, "plugin:window|inner_size", args)
    return got["width"], got["height"]


def test_window_queries_follow_the_window(t):
    d, s, _prog, w = start_program(t, "private-q")
    main, other = w["main"], w["private-q"]

    # Size and place, as X11 has them.
    wait_for(lambda: _size(d, "main") == main.size(), "inner size as X11 has it")
    x, y, _, _ = main.geometry()
    assert _value(d, "main", "plugin:window|inner_position") == {"x": x, "y": y}
    outer = _value(d, "main", "plugin:window|outer_size")
    assert outer["width"] >= main.size()[0] and outer["height"] > main.size()[1], outer  # the frame's title bar
    assert _value(d, "main", "plugin:window|scale_factor") == 1

    _ctl(d, "private-q", op="size", width=700, height=500)
    wait_for(lambda: _size(d, "private-q") == (700, 500) == other.size(), "700x500")
    # Another window's state, by its label.
    assert _size(d, "main", "private-q") == (700, 500)

    _ctl(d, "private-q", op="maximize")
    wait_for(lambda: _value(d, "private-q", "plugin:window|is_maximized") is True, "maximized")
    assert _size(d, "private-q")[0] == SCREEN[0]
    _ctl(d, "private-q", op="fullscreen")
    wait_for(lambda: _value(d, "private-q", "plugin:window|is_fullscreen") is True, "full screen")
    wait_for(lambda: _size(d, "private-q") == SCREEN, "full screen size")
    _ctl(d, "private-q", op="size", width=800, height=600)
    wait_for(lambda: not _value(d, "private-q", "plugin:window|is_fullscreen")
             and not _value(d, "private-q", "plugin:window|is_maximized")
             and _size(d, "private-q") == (800, 600), "back to 800x600")

    # The framework's own maximize toggle acts on the calling window.
    assert d.call("private-q", "plugin:window|internal_toggle_maximize") == OK_NULL
    wait_for(lambda: _value(d, "private-q", "plugin:window|is_maximized") is True, "toggled to maximized")
    assert d.call("private-q", "plugin:window|internal_toggle_maximize") == OK_NULL
    wait_for(lambda: _value(d, "private-q", "plugin:window|is_maximized") is False, "toggled back")

    # Focus follows the window manager's active window.
    _ctl(d, "main", op="front")
    wait_for(lambda: same_window(main, active_window(s)), "main active")
    wait_for(lambda: _value(d, "main", "plugin:window|is_focused") is True, "main focused")
    assert _value(d, "main", "plugin:window|is_focused", {"label": "private-q"}) is False

    screen_monitor = {"name": _value(d, "main", "plugin:window|primary_monitor")["name"],
                      "position": {"x": 0, "y": 0}, "size": {"width": SCREEN[0], "height": SCREEN[1]},
                      "workArea": _value(d, "main", "plugin:window|primary_monitor")["workArea"],
                      "scaleFactor": 1}
    _check(d, "main", [
        ("plugin:window|get_all_windows", None, ok(["main", "private-q"])),
        ("plugin:window|title", None, ok(t.settings["title_en"])),
        ("plugin:window|title", {"label": "private-q"}, ok("private-q")),
        ("plugin:window|title", {"label": "nobody"}, err("window not found: nobody")),
        ("plugin:window|is_decorated", None, ok(True)),
        ("plugin:window|is_resizable", None, ok(True)),
        ("plugin:window|is_maximizable", None, ok(True)),
        ("plugin:window|is_minimizable", None, ok(True)),
        ("plugin:window|is_closable", None, ok(True)),
        ("plugin:window|is_visible", None, ok(True)),
        ("plugin:window|is_enabled", None, ok(True)),
        ("plugin:window|is_minimized", None, ok(False)),
        ("plugin:window|is_always_on_top", None, ok(False)),
        ("plugin:window|theme", None, ok("light")),
        ("plugin:window|current_monitor", None, ok(screen_monitor)),
        ("plugin:window|primary_monitor", None, ok(screen_monitor)),
        ("plugin:window|available_monitors", None, ok([screen_monitor])),
        ("plugin:window|monitor_from_point", {"x": 100, "y": 1199}, ok(screen_monitor)),
        ("plugin:window|monitor_from_point", {"x": 1920, "y": 10}, OK_NULL),
        ("plugin:window|monitor_from_point", {"x": "1"},
         err("invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string \"1\", "
             "expected f64")),
        ("plugin:window|activity_name", None, err("plugin:window|activity_name: not supported on this platform")),
        ("plugin:window|scene_identifier", None,
         err("plugin:window|scene_identifier: not supported on this platform")),
        ("plugin:window|title", {"label": 7},
         err("invalid args `label` for command `plugin:window|title`: invalid type: integer `7`, expected a string")),
        ("plugin:window|no_such_query", None, err(ACL.format("plugin:window|no_such_query"))),
    ])
    assert screen_monitor["workArea"]["size"]["width"] == SCREEN[0]

    # The pointer, moved by the test.
    main._x(["xdotool", "mousemove", "321", "234"])
    wait_for(lambda: _value(d, "main", "plugin:window|cursor_position") == {"x": 321, "y": 234}, "cursor at 321,234")

    # The web view fills the window's client area.
    _check(d, "main", [
        ("plugin:webview|get_all_webviews", None,
         ok([{"label": "main", "windowLabel": "main"}, {"label": "private-q", "windowLabel": "private-q"}])),
        ("plugin:webview|webview_position", None, ok({"x": 0, "y": 0})),
        ("plugin:webview|webview_size", None, ok({"width": main.size()[0], "height": main.size()[1]})),
        ("plugin:webview|webview_size", {"label": "private-q"}, ok({"width": 800, "height": 600})),
    ])
    # The developer tools open and close on the calling page's web view; the inspector shows in
    # a window of its own or inside the window, either way the page keeps answering.
    assert d.call("main", "plugin:webview|internal_toggle_devtools") == OK_NULL
    assert d.call("main", "plugin:webview|internal_toggle_devtools") == OK_NULL
    assert _value(d, "main", "plugin:window|title") == t.settings["title_en"]


def test_what_pages_may_not_do(t):
    d, _s, _prog, w = start_program(t, window_manager=False)
    refused = ["plugin:window|set_title", "plugin:window|close", "plugin:window|set_size",
               "plugin:window|set_fullscreen", "plugin:window|create", "plugin:window|maximize",
               "plugin:webview|create_webview", "plugin:webview|set_webview_zoom", "plugin:webview|webview_close",
               "plugin:app|show", "plugin:app|default_window_icon", "plugin:app|set_theme"]
    cases = [(name, {"value": "x", "label": "main"}, err(ACL.format(name))) for name in refused]
    # Tray calls pass the check and find no tray module.
    cases += [(f"plugin:tray|{c}", {}, err("plugin tray not found")) for c in ("new", "set_tooltip", "get_by_id")]
    _check(d, "main", cases)
    assert w["main"].title() == t.settings["title_en"]
    assert d.run("main", "return typeof window.__WEBSHELL__.tray.invoke") == "function"


def _png(width, height, pixels, declared=None):
    """A PNG of RGBA rows, made here so that no image file is needed; ``declared`` puts another
    size in its header."""
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", *(declared or (width, height)), 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_images_and_resources(t):
    d, s, _prog, _w = start_program(t, window_manager=False)
    pixels = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0]  # 3x1
    rid = _value(d, "main", "plugin:image|new", {"rgba": pixels, "width": 3, "height": 1})
    png = list(_png(2, 2, [10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 0, 1, 2, 3, 4]))
    from_bytes = _value(d, "main", "plugin:image|from_bytes", {"bytes": png})
    path = s.home / "two.png"
    path.write_bytes(_png(1, 2, [9, 8, 7, 6, 5, 4, 3, 2]))
    from_path = _value(d, "main", "plugin:image|from_path", {"path": str(path)})
    assert len({rid, from_bytes, from_path}) == 3

    new = "plugin:image|new"
    _check(d, "main", [
        ("plugin:image|rgba", {"rid": rid}, ok(pixels)),
        ("plugin:image|size", {"rid": rid}, ok({"width": 3, "height": 1})),
        ("plugin:image|rgba", {"rid": from_bytes}, ok([10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 0, 1, 2, 3, 4])),
        ("plugin:image|size", {"rid": from_path}, ok({"width": 1, "height": 2})),
        ("plugin:image|rgba", {"rid": from_path}, ok([9, 8, 7, 6, 5, 4, 3, 2])),
        # Bad input: the wrong byte count, sizes out of range, bytes that are no byte, no image.
        (new, {"rgba": pixels[:-1], "width": 3, "height": 1},
         err("image data is 11 bytes, expected 12 (width x height x 4)")),
        (new, {"rgba": [], "width": 0, "height": 1},
         err(f"invalid args `width` for command `{new}`: invalid value: integer `0`, expected an integer from 1 to 32767")),
        (new, {"rgba": [], "width": 1, "height": 40000},
         err(f"invalid args `height` for command `{new}`: invalid value: integer `40000`, expected an integer from 1 "
             "to 32767")),
        (new, {"rgba": [], "width": 32767, "height": 32767}, err("image of 32767x32767 is too large")),
        (new, {"rgba": [256, 0, 0, 0], "width": 1, "height": 1},
         err(f"invalid args `rgba` for command `{new}`: invalid value: integer `256`, expected u8")),
        (new, {"rgba": "AAAA", "width": 1, "height": 1},
         err(f"invalid args `rgba` for command `{new}`: invalid type: string \"AAAA\", expected a sequence of bytes")),
        ("plugin:image|size", {"rid": "1"},
         err("invalid args `rid` for command `plugin:image|size`: invalid type: string \"1\", expected an integer")),
        ("plugin:image|size", {"rid": 9999}, err("resource id 9999 is invalid")),
    ])
    # A PNG that claims to be huge is refused before anything is decoded.
    huge = list(_png(1, 1, [0, 0, 0, 0], declared=(30000, 30000)))
    assert d.call("main", "plugin:image|from_bytes", {"bytes": huge}) == \
        err("the image is too large (at most 32767 pixels a side and 67108864 pixels)")
    for bad, start in [({"bytes": [1, 2, 3]}, "could not read the image: "),
                       ({"path": str(s.home / "missing.png")}, "could not read the image: ")]:
        command = "plugin:image|from_bytes" if "bytes" in bad else "plugin:image|from_path"
        got = d.call("main", command, bad)
        assert not got["ok"] and got["error"].startswith(start), (bad, got)

    # A resource closes once; the second close and later reads are clear errors.
    _check(d, "main", [
        ("plugin:resources|close", {"rid": rid}, OK_NULL),
        ("plugin:resources|close", {"rid": rid}, err(f"resource id {rid} is invalid")),
        ("plugin:image|rgba", {"rid": rid}, err(f"resource id {rid} is invalid")),
        ("plugin:resources|close", {"rid": -1},
         err("invalid args `rid` for command `plugin:resources|close`: invalid value: integer `-1`, expected an "
             "integer from 0 to 4294967295")),
        ("plugin:image|size", {"rid": from_bytes}, ok({"width": 2, "height": 2})),
    ])
    assert d.run("main", "return (await window.__WEBSHELL__.resources.invoke('close', {rid: %d}))" % from_path) is None


def test_paths_app_and_bad_text(t):
    home_env = {"XDG_CONFIG_HOME": "relative/is/ignored", "XDG_CACHE_HOME": "/var/cache-x", "XDG_DATA_HOME": ""}
    d, s, _prog, _w = start_program(t, window_manager=False, extra_env=home_env)
    home = str(s.home)
    dirs = {
        "home": home, "config": home + "/.config", "data": home + "/.local/share",
        "localData": home + "/.local/share", "cache": "/var/cache-x", "runtime": str(s.runtime_dir),
        "temp": str(s.tmpdir), "fonts": home + "/.local/share/fonts",
        "appConfig": f"{home}/.config/{IDENTIFIER}", "appData": f"{home}/.local/share/{IDENTIFIER}",
        "appLocalData": f"{home}/.local/share/{IDENTIFIER}", "appCache": f"/var/cache-x/{IDENTIFIER}",
        "appLog": f"{home}/.local/share/{IDENTIFIER}/logs",
        "executable": os.path.dirname(os.path.realpath(t.program)),
        "desktop": home + "/Desktop",
    }
    cases = [("plugin:path|resolve_directory", {"directory": k}, ok(v)) for k, v in dirs.items()]
    cases.append(("plugin:path|resolve_directory", {"directory": "nowhere"}, err("unknown directory `nowhere`")))
    cases.append(("plugin:path|resolve_directory", {"directory": "documents"},
                  err("no documents directory is set for this user")))
    _check(d, "main", cases)

    cwd = _value(d, "main", "plugin:path|resolve", {"paths": []})
    assert cwd.startswith("/"), cwd
    table = [
        ("normalize", {"path": "/foo/bar//baz/asdf/quux/.."}, "/foo/bar/baz/asdf"),
        ("normalize", {"path": ""}, "."),
        ("normalize", {"path": "a/./b/"}, "a/b/"),
        ("normalize", {"path": "../../a/../b"}, "../../b"),
        ("normalize", {"path": "/../x"}, "/x"),
        ("join", {"paths": ["/foo", "bar", "baz/asdf", "quux", ".."]}, "/foo/bar/baz/asdf"),
        ("join", {"paths": ["", ""]}, "."),
        ("join", {"paths": ["a", "/b"]}, "a/b"),
        ("resolve", {"paths": ["/foo/bar", "./baz"]}, "/foo/bar/baz"),
        ("resolve", {"paths": ["/foo/bar", "/tmp/file/"]}, "/tmp/file"),
        ("resolve", {"paths": ["rel", "x/.."]}, cwd + "/rel"),
        ("dirname", {"path": "/foo/bar/baz/asdf/quux"}, "/foo/bar/baz/asdf"),
        ("dirname", {"path": "/a/b/"}, "/a"),
        ("dirname", {"path": "a"}, "."),
        ("dirname", {"path": "/"}, "/"),
        ("dirname", {"path": "/a"}, "/"),
        ("extname", {"path": "index.coffee.md"}, ".md"),
        ("extname", {"path": "index."}, "."),
        ("extname", {"path": "index"}, ""),
        ("extname", {"path": ".index"}, ""),
        ("extname", {"path": "/a.b/c"}, ""),
        ("basename", {"path": "/foo/bar/quux.html"}, "quux.html"),
        ("basename", {"path": "/foo/bar/quux.html", "ext": ".html"}, "quux"),
        ("basename", {"path": "/foo/bar/"}, "bar"),
        ("basename", {"path": "/"}, ""),
        ("is_absolute", {"path": "/x"}, True),
        ("is_absolute", {"path": "x/y"}, False),
        ("is_absolute", {"path": ""}, False),
    ]
    _check(d, "main", [(f"plugin:path|{c}", a, ok(v)) for c, a, v in table] + [
        ("plugin:path|join", {"paths": ["a", 1]},
         err("invalid args `paths` for command `plugin:path|join`: invalid type: integer `1`, expected a string")),
        ("plugin:path|basename", {},
         err("invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required "
             "key path")),
    ])
    # Text that cannot be UTF-8 (a lone surrogate) is turned down, never left hanging.
    bad = "invalid args: a text is not valid UTF-8 (it holds a lone surrogate)"
    assert d.call("main", "plugin:path|normalize", {"path": "/a/\ud800"}) == err(bad)
    assert d.call("main", "plugin:path|join", {"paths": ["\udfff"]}) == err(bad)
    assert d.call("main", "plugin:path|normalize", {"path": "/a/\U0001F600/./b"}) == ok("/a/\U0001F600/b")

    _check(d, "main", [
        ("plugin:app|name", None, ok("Tulve-dorvantel")),
        ("plugin:app|version", None, ok("1.0.0")),
        ("plugin:app|identifier", None, ok(IDENTIFIER)),
        ("plugin:app|framework_version", None, ok("1.0.0")),
        ("plugin:app|bundle_type", None, OK_NULL),
        ("plugin:app|supports_multiple_windows", None, ok(True)),
        ("plugin:app|register_listener", {"event": "focus"},
         err("unknown application event `focus`: expected window-created or window-destroyed")),
        ("plugin:app|remove_listener", {"id": 424242}, err("listener id 424242 is invalid")),
    ])


def test_events_between_windows_and_app_events(t):
    d, _s, prog, w = start_program(t, "private-e", window_manager=False)
    listen = """
      window.seen = window.seen || [];
      var api = window.__WEBSHELL__;
      window.stops = window.stops || {};
      window.stops[%s] = await api.event.listen(%s, function (e) { window.seen.push([e.event, e.payload]); });
      return true;"""
    assert d.run("private-e", listen % ('"chat"', '"chat"'))
    assert d.run("main", listen % ('"chat"', '"chat"'))
    assert d.run("main", listen % ('"app"', '"webshell://app-event/window-created"'))
    app_listener = _value(d, "main", "plugin:app|register_listener", {"event": "window-created"})

    emit = "return await window.__WEBSHELL__.event.invoke(%s, %s);"
    assert d.run("main", emit % ("'emit'", "{event: 'chat', payload: {n: 1}}")) is None
    seen = lambda page: d.run(page, "return window.seen;")  # noqa: E731
    wait_for(lambda: seen("private-e") == [["chat", {"n": 1}]], "the other window heard it")
    wait_for(lambda: seen("main") == [["chat", {"n": 1}]], "the sender's own window heard it")

    # To one window by label; unheard by the others.
    assert d.run("private-e", emit % ("'emit_to'", "{target: 'main', event: 'chat', payload: 'only main'}")) is None
    wait_for(lambda: seen("main")[-1] == ["chat", "only main"], "main heard the targeted event")
    assert seen("private-e") == [["chat", {"n": 1}]]

    # Once unlistened, the window hears nothing more; the other still does.
    assert d.run("private-e", "await window.stops.chat(); return true;")
    assert d.run("main", emit % ("'emit'", "{event: 'chat', payload: 2}")) is None
    wait_for(lambda: seen("main")[-1] == ["chat", 2], "main heard the second event")
    assert seen("private-e") == [["chat", {"n": 1}]]

    _check(d, "main", [
        ("plugin:event|emit", {"event": "bad name!"},
         err("invalid event name `bad name!`: only letters, digits and the characters - / : _ are allowed")),
        ("plugin:event|emit", {},
         err("invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key "
             "event")),
        ("plugin:event|unlisten", {"id": 99999}, err("listener id 99999 is invalid")),
    ])

    # A window that moves on to a page of another site takes its listeners with it: that page
    # may listen locally (the event module refuses it) but hears nothing the panel's pages emit.
    d.serve("/p/", host=t.hosts["foreign"])
    assert d.run("private-e", listen % ('"chat2"', '"chat"'))
    away = t.server.url("/p/away", t.hosts["foreign"])
    d.run("private-e", f"setTimeout(function () {{ location.href = {away!r}; }}, 0);")
    d.wait_ready("away")
    assert d.run("away", listen % ('"chat"', '"chat"'))
    assert d.call("away", "plugin:event|listen", {"event": "chat"}) == err(ACL.format("plugin:event|listen"))
    assert d.run("main", emit % ("'emit'", "{event: 'chat', payload: 3}")) is None
    wait_for(lambda: seen("main")[-1] == ["chat", 3], "main heard the third event")
    time.sleep(0.5)
    assert seen("away") == []

    # An application event: a window made.
    open_extra(t, d, prog, w, "private-f")
    wait_for(lambda: ["webshell://app-event/window-created", {"label": "private-f"}] in seen("main"),
             "the window-created application event")
    assert d.call("main", "plugin:app|remove_listener", {"id": app_listener}) == OK_NULL
    assert d.call("main", "plugin:app|remove_listener", {"id": app_listener}) == \
        err(f"listener id {app_listener} is invalid")
