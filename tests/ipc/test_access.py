"""Who may call native commands, seen from real pages: the names that the access check or the
dispatch turn down, the windows that the capability's label patterns admit, and the page
origins that it grants."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver  # noqa: E402

ACL = "Command {} not allowed by ACL"
NOT_FOUND = "Command {} not found"
GATE_REFUSED = "gate: not the application's own page"
READY_REFUSED = "ready: not the application's own page"
UNKNOWN_OP = "tulve_window_ctl: unknown op"

# A granted command that changes nothing: it passes the check and the dispatch, reads its
# argument and answers that the op is unknown.
HARMLESS = ("tulve_window_ctl", {"op": "no-such-op"})
# A granted framework query: the calling window's title.
WINDOW_QUERY = ("plugin:window|title", {})


def _err(text):
    return {"ok": False, "error": text}


OK_NULL = {"ok": True, "value": None}


def _check(results, cases):
    for (command, args, expected), got in zip(cases, results):
        assert got == expected, (command, args, got)


def test_names_from_the_main_window_on_the_panel_host(t):
    d = Driver(t)
    d.serve_panel()
    t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    cases = [
        ("tulve_app_ready", None, OK_NULL),
        ("tulve_gate_open", None, OK_NULL),
        ("tulve_gate_open", None, OK_NULL),
        ("tulve_gate_show", {"unread": [1, 2]}, OK_NULL),
        # The check matches the whole name exactly: other spellings are in no grant.
        ("TTS_STOP", None, _err(ACL.format("TTS_STOP"))),
        ("tts_stop ", None, _err(ACL.format("tts_stop "))),
        ("tulve_gate", None, _err(ACL.format("tulve_gate"))),
        ("", None, _err(ACL.format(""))),
        # Granted, but served by no command.
        ("vudo_devtools", None, _err(NOT_FOUND.format("vudo_devtools"))),
        ("vudo_private_window", None, _err(NOT_FOUND.format("vudo_private_window"))),
        ("vudo_set_options", {"x": 1}, _err(NOT_FOUND.format("vudo_set_options"))),
        # Served: with no keyring on this desktop the shared sign-in reads as signed out.
        ("tulve_signin_state", None, {"ok": True, "value": {"signed_in": False}}),
        # Framework commands: granted queries reach their module; the tray module is not
        # registered; window mutators are not granted at all.
        ("plugin:window|title", {}, {"ok": True, "value": t.settings["title_en"]}),
        ("plugin:window|is_maximized", {}, {"ok": True, "value": False}),
        ("plugin:webview|get_all_webviews", {}, {"ok": True, "value": [{"label": "main", "windowLabel": "main"}]}),
        ("plugin:tray|new", {}, _err("plugin tray not found")),
        ("plugin:window|set_title", {"value": "x"}, _err(ACL.format("plugin:window|set_title"))),
        ("plugin:window|close", {}, _err(ACL.format("plugin:window|close"))),
        ("plugin:webview|set_webview_zoom", {}, _err(ACL.format("plugin:webview|set_webview_zoom"))),
        # A key that the command does not read is ignored.
        ("tulve_window_ctl", {"op": "no-such-op", "extra": True}, _err(UNKNOWN_OP)),
    ]
    _check(d.calls("main", [(c, a) for c, a, _ in cases]), cases)

    # The other two ways into the same channel give the same answers.
    got = d.run("main", """
      function settle(p) { return p.then(function (v) { return {ok: true, value: v}; },
                                          function (e) { return {ok: false, error: e}; }); }
      return [await settle(window.__WEBSHELL_IPC__.invoke('tulve_app_ready', {})),
              await settle(window.__WEBSHELL_IPC__.invoke('TTS_STOP')),
              await settle(window.__WEBSHELL__.window.invoke('title', {})),
              await settle(window.__WEBSHELL__.tray.invoke('new', {}))];""")
    assert got == [OK_NULL, _err(ACL.format("TTS_STOP")), {"ok": True, "value": t.settings["title_en"]},
                   _err("plugin tray not found")], got


def test_window_labels(t):
    d = Driver(t)
    d.serve_panel()
    t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    # Each extra window shows the panel's own page, so that only its label tells it from main.
    granted = ["tulve-battle-7", "private-", "private-x"]
    refused = [None, "tulve-battle", "MAIN", "mainframe", "xprivate-x"]
    ids = {}
    for n, label in enumerate(granted + refused):
        page_id = f"w{n}"
        ids[label] = page_id
        args = {"url": t.panel_url + "&w=" + page_id, "title": page_id}
        if label is not None:
            args["label"] = label
        assert d.call("main", "tulve_open_window", args) == OK_NULL, label
        d.wait_ready(page_id)

    for label in granted:
        cases = [
            (*HARMLESS, _err(UNKNOWN_OP)),
            (*WINDOW_QUERY, {"ok": True, "value": ids[label]}),
            # Granted, but only the main window is a trusted caller.
            ("tulve_gate_show", None, _err(GATE_REFUSED)),
            ("tulve_gate_open", None, _err(GATE_REFUSED)),
            ("tulve_app_ready", None, _err(READY_REFUSED)),
            ("vudo_devtools", None, _err(NOT_FOUND.format("vudo_devtools"))),
        ]
        _check(d.calls(ids[label], [(c, a) for c, a, _ in cases]), cases)
    for label in refused:
        # The default label "tulve-game" (None here) and near misses of the patterns can call
        # nothing at all, own command or framework command.
        names = ["tulve_window_ctl", "plugin:window|title", "tulve_app_ready", "tulve_open_window",
                 "vudo_devtools", "plugin:tray|new"]
        cases = [(name, {}, _err(ACL.format(name))) for name in names]
        _check(d.calls(ids[label], [(c, a) for c, a, _ in cases]), cases)


def test_page_origins(t):
    d = Driver(t)
    h = t.hosts
    d.serve_panel()
    d.serve("/p/")
    t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")

    # The main window walks from page to page; each is checked with the same calls. Expected:
    # whether the check grants it, and whether the trusted-caller test passes after that.
    walk = [
        ("deep", t.server.url("/p/deep/any/path?x=1#frag", h["deep"]), True, False),
        ("second", t.server.url("/p/second", h["second"]), True, False),
        ("http", t.server.url("/p/http", h["app"], scheme="http"), False, False),
        ("bare", t.server.url("/p/bare", h["maker"]), False, False),
        ("foreign", t.server.url("/p/foreign", h["foreign"]), False, False),
        # The panel's host on another port is the panel's own page: the check compares scheme
        # and host, and so does the trusted-caller test.
        ("port", t.server.url("/p/port", h["app"], port=8443), True, True),
        ("back", t.server.url("/p/back", h["app"]), True, True),
    ]
    here = "main"
    for page_id, address, granted, trusted in walk:
        d.run(here, f"setTimeout(function () {{ location.href = {address!r}; }}, 0);")
        seen = d.wait_ready(page_id)
        assert seen["href"].startswith(address.split("#")[0]), seen
        here = page_id
        if not granted:
            names = ["tulve_window_ctl", "plugin:window|title", "tulve_app_ready", "tulve_gate_open",
                     "vudo_devtools"]
            cases = [(name, {}, _err(ACL.format(name))) for name in names]
        else:
            cases = [
                (*HARMLESS, _err(UNKNOWN_OP)),
                (*WINDOW_QUERY, {"ok": True, "value": t.settings["title_en"]}),
                ("tulve_app_ready", None, OK_NULL if trusted else _err(READY_REFUSED)),
                ("tulve_gate_open", None, OK_NULL if trusted else _err(GATE_REFUSED)),
                ("vudo_devtools", None, _err(NOT_FOUND.format("vudo_devtools"))),
            ]
        _check(d.calls(page_id, [(c, a) for c, a, _ in cases]), cases)
