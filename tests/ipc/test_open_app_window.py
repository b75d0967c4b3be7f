"""tulve_open_app_window: a new instance of the running executable, given the normalised address,
and the host rule's refusals, which start nothing."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver, wait_for  # noqa: E402

OK_NULL = {"ok": True, "value": None}


def _err(text):
    return {"ok": False, "error": text}


def _instances(prog):
    """The processes under the program that run the program's own executable."""
    exe = os.path.realpath(prog.args[0])
    found = []
    for pid in prog.descendants():
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == exe:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    found.append((pid, [a.decode() for a in f.read().split(b"\0")[:-1]]))
        except OSError:
            continue
    return found


def test_new_instance_with_the_normalised_address(t):
    d = Driver(t)
    h = t.hosts
    d.serve_panel()
    d.serve(t.panel_path + "/i/", host=h["app"])
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")

    refused = [
        (f"{t.panel_path}/i/relative", "bad address"),
        ("not an address", "bad address"),
        (t.server.url(f"{t.panel_path}/i/http", scheme="http"), "foreign host refused"),
        (t.server.url(f"{t.panel_path}/i/second", h["second"]), "foreign host refused"),
        (t.server.url("/", h["maker"]), "foreign host refused"),
    ]
    got = d.calls("main", [("tulve_open_app_window", {"url": u}) for u, _ in refused])
    assert got == [_err(e) for _, e in refused], got
    # A quick command: a process it started would exist by the time it answered.
    assert _instances(prog) == []

    # A default port and an upper-case host are written away.
    sent = f"https://{h['app'].upper()}:443{t.panel_path}/i/inst?x=1#top"
    normalised = f"https://{h['app']}{t.panel_path}/i/inst?x=1#top"
    assert d.call("main", "tulve_open_app_window", {"url": sent}) == OK_NULL
    pid, argv = wait_for(lambda: (_instances(prog) or [None])[0], "a new instance")
    assert argv[1:] == [normalised], argv
    assert os.path.realpath(argv[0]) == os.path.realpath(prog.args[0])

    # The new instance is a whole program: its main window opens that address as its start
    # address, and its page there is a trusted caller of its own.
    seen = d.wait_ready("inst")
    assert seen["href"] == normalised and seen["panelUrl"] == normalised, seen
    assert d.call("inst", "tulve_app_ready") == OK_NULL
    assert prog.running()
    assert len(_instances(prog)) == 1
