"""tulve_open_window: the host rule, the new window's title, size and script, and labels: how they
are cleaned and how an existing window of the same label is brought to the front instead."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver, active_window, same_window, start_window_manager, wait_for  # noqa: E402

OK_NULL = {"ok": True, "value": None}
EXTRA_TITLE = "تولو"


def _err(text):
    return {"ok": False, "error": text}


def _setup(t):
    d = Driver(t)
    d.serve_panel()
    d.serve(t.panel_path + "/w/", host=t.hosts["app"])
    d.serve("/p/")
    return d


def _w(t, name, host=None):
    return t.server.url(f"{t.panel_path}/w/{name}", host)


def _opened_paths(t):
    return sorted({r.path for r in t.server.requests if r.path.startswith(t.panel_path + "/w/")})


def test_host_rule_title_size_and_script(t):
    d = _setup(t)
    h = t.hosts
    # No window manager: the X windows take exactly the size that the program asks for.
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")

    refused = [
        (_w(t, "http").replace("https://", "http://"), "foreign host refused"),
        (_w(t, "second", h["second"]), "foreign host refused"),
        (_w(t, "foreign", h["foreign"]), "foreign host refused"),
        (f"https://{h['app']}.{h['foreign']}{t.panel_path}/w/suffix", "foreign host refused"),
        ("file:///etc/hostname", "foreign host refused"),
        (f"{t.panel_path}/w/relative", "bad address"),
        ("", "bad address"),
        ("https://", "bad address"),
    ]
    got = d.calls("main", [("tulve_open_window", {"url": u, "label": f"private-r{n}"})
                           for n, (u, _) in enumerate(refused)])
    assert got == [_err("tulve_open_window: " + e) for _, e in refused], got

    opened = [
        # (page, arguments beside url and label, expected title, expected size)
        ("upper", {"title": "upper"}, "upper", (1280, 800)),
        ("small", {"title": "small", "width": 100, "height": 100}, "small", (480, 360)),
        ("huge", {"title": "huge", "width": 10000, "height": 10000}, "huge", (7680, 4320)),
        ("odd", {"title": "odd", "width": 640, "height": 2000, "extra": 1}, "odd", (640, 2000)),
        ("deftitle", {"title": None}, EXTRA_TITLE, (1280, 800)),
        ("notitle", {"title": ""}, "", (1280, 800)),
    ]
    for page, args, title, size in opened:
        url = _w(t, page, h["app"].upper()) if page == "upper" else _w(t, page)
        assert d.call("main", "tulve_open_window", {"url": url, "label": f"private-{page}", **args}) == OK_NULL
        seen = d.wait_ready(page)
        # The host is written in lower case; the extra window's script names the panel address
        # and no boot language; the page API and the bridge are there.
        assert seen["href"] == _w(t, page) and seen["panelUrl"] == t.panel_url, seen
        assert not seen["bootLangDefined"] and seen["api"], seen
        win = prog.wait_window(title=title)
        assert win.size() == size, (page, win.size())
    # Nothing was fetched for the refused addresses.
    assert _opened_paths(t) == sorted(f"{t.panel_path}/w/{p}" for p, *_ in opened)
    assert not [r for r in t.server.requests if r.host in (h["second"], h["foreign"])]

    # Whatever page the extra window goes on to show, it gets the same script.
    d.run("upper", f"setTimeout(function () {{ location.href = {t.server.url('/p/far', h['deep'])!r}; }}, 0);")
    far = d.wait_ready("far")
    assert far["panelUrl"] == t.panel_url and not far["bootLangDefined"], far
    assert d.run("far", "return window.__TULVE_DESKTOP__ === true") is True


def test_titles_longer_than_the_bound_are_cut_at_a_character(t):
    d = _setup(t)
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    bound = 64 * 1024
    # (page, title made in the page, the title the window gets); "é" is two bytes of UTF-8.
    cases = [
        ("at", f"'a'.repeat({bound})", "a" * bound),
        ("over", f"'a'.repeat({bound - 1}) + 'é'", "a" * (bound - 1)),
        ("wide", f"'é'.repeat({bound})", "é" * (bound // 2)),
        ("giant", "'b'.repeat(17 << 20)", "b" * bound),
    ]
    for page, title_js, expected in cases:
        got = d.run("main", f"return await call('tulve_open_window', {{url: {_w(t, page)!r}, label: 'private-{page}', "
                            f"title: {title_js}}});", timeout=120)
        assert got == OK_NULL, (page, got)
        d.wait_ready(page)
        titles = [w.title() for w in prog.windows()]
        assert expected in titles, (page, [len(x.encode()) for x in titles])
    assert prog.running()


def test_labels_and_existing_windows(t):
    d = _setup(t)
    s = t.session()
    start_window_manager(s)
    prog = s.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    main = prog.wait_window(title=t.settings["title_en"])

    def open_window(page, label, title):
        args = {"url": _w(t, page), "title": title}
        if label is not None:
            args["label"] = label
        assert d.call("main", "tulve_open_window", args) == OK_NULL, (page, label)

    def bring_main_to_front():
        assert d.call("main", "tulve_window_ctl", {"op": "front"}) == OK_NULL
        wait_for(lambda: same_window(main, active_window(s)), "main focused")

    # (first label, title of its window, labels that clean to the same label)
    groups = [
        ("my game! 1", "first", ["mygame1", "m y g a m e 1 ?"]),
        ("a" * 60, "long", ["a" * 48, "a" * 48 + "b" * 12]),
        ("***", "stars", [None, "", "!!! ###"]),
    ]
    for n, (label, title, same) in enumerate(groups):
        open_window(title, label, title)
        d.wait_ready(title)
        win = prog.wait_window(title=title)
        for m, other in enumerate(same):
            bring_main_to_front()
            # The existing window comes to the front; its page, size and title stay.
            open_window(f"again{n}-{m}", other, f"again{n}-{m}")
            wait_for(lambda: same_window(win, active_window(s)), f"{title} brought to the front")
    # The label "main" is the main window's ("stars" has the focus now).
    open_window("again-main", "main", "again-main")
    wait_for(lambda: same_window(main, active_window(s)), "main brought to the front")

    # Calls racing for one new label: every one answers null, and one window opens.
    racing = json.dumps([{"url": _w(t, f"race{n}"), "label": "private-race", "title": "race"} for n in range(4)])
    got = d.run("main", f"return await Promise.all({racing}.map(a => call('tulve_open_window', a)));")
    assert got == [OK_NULL] * 4, got
    prog.wait_window(title="race")

    # Only the first window of each group was opened: a marker opened last is the only other.
    open_window("marker", "private-marker", "marker")
    d.wait_ready("marker")
    prog.wait_window(title="marker")
    assert sorted(w.title() for w in prog.windows()) == sorted(
        [t.settings["title_en"], "first", "long", "stars", "race", "marker"])
    opened = _opened_paths(t)
    races = [p for p in opened if p.startswith(f"{t.panel_path}/w/race")]
    assert len(races) == 1, opened
    assert [p for p in opened if p not in races] == sorted(
        f"{t.panel_path}/w/{p}" for p in ("first", "long", "stars", "marker"))
    # "***" fell back to the default label, which may call no native command.
    assert d.call("stars", "tulve_window_ctl", {"op": "front"}) == _err(
        "Command tulve_window_ctl not allowed by ACL")
