"""tulve_window_ctl "size" centres the window at its new size on its monitor (the resize asked
for just before is still pending when the window is centred)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver, start_window_manager, wait_for  # noqa: E402

SCREEN = (1920, 1200)
# The window manager's frame moves the client by its left border and title bar.
SLACK = 30


def test_size_centres_the_window_at_its_new_size(t):
    d = Driver(t)
    d.serve_panel()
    d.serve(t.panel_path + "/w/", host=t.hosts["app"])
    s = t.session()
    start_window_manager(s)
    prog = s.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    args = {"url": t.server.url(f"{t.panel_path}/w/private-c"), "label": "private-c", "title": "c"}
    assert d.call("main", "tulve_open_window", args)["ok"]
    d.wait_ready("private-c")
    win = prog.wait_window(title="c")
    for width, height in ((320, 240), (1280, 800), (700, 500), (1600, 1000)):
        assert d.call("private-c", "tulve_window_ctl", {"op": "size", "width": width, "height": height})["ok"]

        def centred():
            x, y, w, h = win.geometry()
            return (w, h) == (width, height) and abs(x + w / 2 - SCREEN[0] / 2) <= SLACK and \
                abs(y + h / 2 - SCREEN[1] / 2) <= SLACK
        wait_for(centred, f"a centred window of {width}x{height}; it is {win.geometry()}", timeout=10)
