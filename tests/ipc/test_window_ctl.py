"""tulve_window_ctl on real windows under a window manager: every op, the size limits, and ops
that are not ops. The ops act on the calling window; each is observed through X11."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import (OK_NULL, active_window, decorated, frame_extents, net_wm_state,  # noqa: E402
                        same_window, start_program, wait_for)

SCREEN = (1920, 1200)
MAXIMIZED = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}


def _start(t, *labels):
    d, _s, prog, windows = start_program(t, *labels)
    return d, prog, windows


def _ctl(d, page_id, **args):
    got = d.call(page_id, "tulve_window_ctl", args)
    assert got == OK_NULL, (page_id, args, got)


def _wait_size(win, size):
    wait_for(lambda: win.size() == size, f"window at {size}; it is {win.size()}")


def test_size_and_its_limits(t):
    d, _prog, w = _start(t, "private-ctl")
    win = w["private-ctl"]
    steps = [
        ({"width": 700, "height": 500}, (700, 500)),
        ({"width": 100}, (320, 800)),
        ({"width": 10000, "height": 100}, (7680, 240)),
        ({"height": 5000}, (1280, 4320)),
        ({"width": 320, "height": 240}, (320, 240)),
        ({}, (1280, 800)),
        ({"width": 7680, "height": 4320}, (7680, 4320)),
        ({"width": 100, "height": 100, "extra": "ignored"}, (320, 240)),
        ({"width": None, "height": None}, (1280, 800)),
    ]
    for args, size in steps:
        _ctl(d, "private-ctl", op="size", **args)
        _wait_size(win, size)
    # The main window keeps its own minimum inner size.
    _ctl(d, "main", op="size", width=100, height=100)
    _wait_size(w["main"], (480, 360))


def test_size_leaves_full_screen_and_maximized(t):
    d, _prog, w = _start(t, "private-ctl")
    win = w["private-ctl"]
    _ctl(d, "private-ctl", op="fullscreen")
    wait_for(lambda: "FULLSCREEN" in net_wm_state(win) and win.size() == SCREEN, "full screen")
    _ctl(d, "private-ctl", op="size", width=800, height=600)
    wait_for(lambda: not net_wm_state(win) & {"FULLSCREEN", *MAXIMIZED} and win.size() == (800, 600),
             "a window out of full screen at 800x600")

    _ctl(d, "private-ctl", op="maximize")
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), "maximized")
    maximized_size = win.size()
    assert maximized_size[0] == SCREEN[0], maximized_size
    # Not a toggle. The frame change after it is carried out after it, so once the frame is gone
    # the second maximize has been handled too.
    _ctl(d, "private-ctl", op="maximize")
    _ctl(d, "private-ctl", op="frameless")
    wait_for(lambda: frame_extents(win) == (0, 0, 0, 0), "no frame")
    assert MAXIMIZED <= net_wm_state(win)
    _ctl(d, "private-ctl", op="framed")
    _ctl(d, "private-ctl", op="size", width=1000, height=700)
    wait_for(lambda: not net_wm_state(win) & MAXIMIZED and win.size() == (1000, 700),
             "an unmaximized window at 1000x700")


def test_frame_front_and_close(t):
    d, prog, w = _start(t, "private-a", "private-b")
    s = w["main"].session
    a, b = w["private-a"], w["private-b"]

    _ctl(d, "private-a", op="frameless")
    wait_for(lambda: not decorated(a) and frame_extents(a) == (0, 0, 0, 0), "a frameless window")
    _ctl(d, "private-a", op="framed")
    wait_for(lambda: decorated(a) and frame_extents(a) != (0, 0, 0, 0), "a framed window")

    # The last window opened has the focus; "front" brings the caller to the front and focuses it.
    wait_for(lambda: same_window(b, active_window(s)), "private-b focused")
    _ctl(d, "private-a", op="front")
    wait_for(lambda: same_window(a, active_window(s)), "private-a focused")
    _ctl(d, "main", op="front")
    wait_for(lambda: same_window(w["main"], active_window(s)), "main focused")

    # "close" closes the calling window, whose page then no longer gets the answer.
    d.send("private-b", "call('tulve_window_ctl', {op: 'close'});")
    wait_for(lambda: b.id not in [x.id for x in prog.windows()], "private-b closed")
    got = sorted(x.id for x in prog.windows())
    assert got == sorted([w["main"].id, a.id]), (got, w["main"].id, a.id, b.id)
    d.send("main", "call('tulve_window_ctl', {op: 'close'});")
    wait_for(lambda: [x.id for x in prog.windows()] == [a.id], "main closed")
    assert prog.running()
    # The program ends when its last window is closed.
    d.send("private-a", "call('tulve_window_ctl', {op: 'close'});")
    assert prog.wait_exit(30) == 0


def test_other_ops_do_nothing(t):
    d, prog, w = _start(t, "private-ctl")
    win = w["private-ctl"]
    before = (win.geometry(), net_wm_state(win), decorated(win))
    ops = ["Size", "", "front ", " size", "MAXIMIZE", "fullScreen", "close\n", "frameless ", "toggle"]
    got = d.calls("private-ctl", [("tulve_window_ctl", {"op": op, "width": 500, "height": 400}) for op in ops])
    assert got == [{"ok": False, "error": "tulve_window_ctl: unknown op"}] * len(ops), got
    # A real op after them: once its effect shows, the unknown ones would have shown theirs.
    _ctl(d, "private-ctl", op="frameless")
    wait_for(lambda: frame_extents(win) == (0, 0, 0, 0), "no frame")
    assert (win.geometry()[2:], net_wm_state(win)) == (before[0][2:], before[1]) and before[2]
    assert len(prog.windows()) == 2
