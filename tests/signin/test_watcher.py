"""The sign-out watcher in the real program: a sign-out made by another process sends the main
window back to its start address with its browsing data cleared, once; a focus gain checks at
once; stamps that go down do nothing; the watcher ends with the main window."""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "ipc")]

from harness import Response, wait_until  # noqa: E402
from ipc_driver import Driver, start_window_manager  # noqa: E402
from signin_e2e import (SIGNED_OUT_ELSEWHERE, assert_no_secrets, read_marker, signin_dir,  # noqa: E402
                        signin_lines, store_record, write_marker)


def _setup(t, window_manager=False):
    """The program on a start address of its own (not the panel address), both served as driven
    pages, with a record in the keyring."""
    d = Driver(t)
    d.serve_panel()
    d.serve(t.panel_path + "/w/", host=t.hosts["app"])
    t.server.route("/app/other", lambda req: Response(200, d.page("start")), host=t.hosts["app"], method="GET")
    session = t.session(keyring=True)
    if window_manager:
        start_window_manager(session)
    store_record(t, session)
    start = t.server.url("/app/other?from=start")
    prog = session.launch([start], env=session.env(lang="C.UTF-8"))
    d.wait_ready("start")
    return d, session, prog, start


def _elsewhere(prog) -> int:
    return signin_lines(prog).count(SIGNED_OUT_ELSEWHERE)


def _starts(t) -> int:
    return len([r for r in t.server.reports if r.get("kind") == "drive-ready" and r.get("id") == "start"])


def _open_extra(t, d, name="extra"):
    """An extra window, opened from the main window while it shows the start address."""
    got = d.call("start", "tulve_open_window",
                 {"url": t.server.url(f"{t.panel_path}/w/{name}"), "label": f"private-{name}"})
    assert got == {"ok": True, "value": None}, got
    d.wait_ready(name)


def test_a_sign_out_elsewhere_clears_and_returns_to_the_start_address_once(t):
    d, session, prog, start = _setup(t)
    # The window has moved on to the panel's own page and left cookies and storage behind.
    d.run("start", """document.cookie = "sid=1; Secure; Max-Age=3600; Path=/";
                      localStorage.setItem("k", "v"); return 1;""")
    d.send("start", f"location.href = {json.dumps(t.panel_url)};")
    d.wait_ready("main")
    assert d.run("main", "return document.cookie;") == "sid=1"
    starts = _starts(t)

    out = session.launch(["--tulve-signout"])
    assert out.wait_exit(30) == 0
    done = time.monotonic()
    assert out.stdout() == "shared sign-in: signed out (record removed)\n"
    wait_until(lambda: _elsewhere(prog) == 1, 10, what="the watcher's line")
    # A check every 1.5 s; the slack is for a loaded machine's GUI thread, which the check waits on.
    noticed = time.monotonic() - done
    assert noticed <= 2.5, noticed
    wait_until(lambda: _starts(t) == starts + 1, 10, what="the start address loaded again")
    page = d.run("start", "return {href: location.href, cookie: document.cookie, k: localStorage.getItem('k')};")
    assert page == {"href": start, "cookie": "", "k": None}, page
    # Acted on once: the next checks find no newer stamp.
    time.sleep(3.5)
    assert _elsewhere(prog) == 1 and _starts(t) == starts + 1
    assert prog.running()
    prog.stop()
    assert_no_secrets(t)


def _activate(session, window):
    subprocess.run(["xdotool", "windowactivate", "--sync", window.id], env=session.tool_env(), check=True,
                   capture_output=True, timeout=10)


def test_focus_gains_check_at_once_and_a_stamp_is_acted_on_once(t):
    d, session, prog, start = _setup(t, window_manager=True)
    _open_extra(t, d)
    main = prog.wait_window(title="Tulve Dorvantel")
    extra = next(w for w in prog.windows() if w.id != main.id)

    # A first stamp, noticed by the watcher, tells when its checks come.
    write_marker(session, read_marker(session) + 10_000 + int(time.time() * 1000))
    wait_until(lambda: _elsewhere(prog) == 1, 10, 0.01, "the watcher's line")
    ticked = time.monotonic()

    # Well before the next check of the watcher, a focus gain sees a new stamp at once.
    time.sleep(0.3)
    _activate(session, extra)
    write_marker(session, read_marker(session) + 1)
    _activate(session, main)
    wait_until(lambda: _elsewhere(prog) == 2, 10, 0.01, "the focus gain's line")
    assert time.monotonic() - ticked < 1.4, "the sign-out waited for the watcher's next check"

    # Focus gains and the watcher's checks racing over one new stamp act on it once.
    write_marker(session, read_marker(session) + 1)
    until = time.monotonic() + 3.2
    while time.monotonic() < until:
        _activate(session, extra)
        _activate(session, main)
    assert _elsewhere(prog) == 3, signin_lines(prog)

    # A stamp that goes down, and a marker that disappears, do nothing.
    write_marker(session, read_marker(session) - 5000)
    _activate(session, extra)
    _activate(session, main)
    time.sleep(1.8)
    (signin_dir(session) / "signed-out-at").unlink()
    _activate(session, extra)
    _activate(session, main)
    time.sleep(1.8)
    assert _elsewhere(prog) == 3, signin_lines(prog)
    prog.stop()
    assert_no_secrets(t)


def _threads_named(pid, name) -> int:
    count = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                count += f.read().strip() == name
        except OSError:
            pass
    return count


def test_closing_the_main_window_ends_the_watcher(t):
    d, session, prog, start = _setup(t)
    _open_extra(t, d)
    main = prog.wait_window(title="Tulve Dorvantel")
    with open(f"/proc/{prog.pid}/comm") as f:
        comm = f.read().strip()
    # The watcher is an unnamed thread of the GUI thread, so it carries the program's name.
    before = _threads_named(prog.pid, comm)
    main.close()
    wait_until(lambda: len(prog.windows()) == 1, 15, what="the main window closed")
    wait_until(lambda: _threads_named(prog.pid, comm) == before - 1, 10, what="the watcher thread ended")
    write_marker(session, read_marker(session) + 10_000 + int(time.time() * 1000))
    time.sleep(3.5)
    assert _elsewhere(prog) == 0 and prog.running()
    assert d.run("extra", "return location.pathname;") == f"{t.panel_path}/w/extra"
    prog.stop()
    assert_no_secrets(t)
