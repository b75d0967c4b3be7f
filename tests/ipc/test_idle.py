"""A program whose pages have gone quiet keeps running: nothing goes off in the seconds after the
last call (in the sanitizer build, JavaScriptCore's clean-up of the calls' contexts among other
things), the next call is answered, and closing the window still ends the program with 0."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver  # noqa: E402

IDLE_SECONDS = 10


def test_the_program_stays_up_while_its_pages_are_idle(t):
    d = Driver(t)
    d.serve_panel()
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    listing = ("tulve_kavsen_installed", None)
    assert d.calls("main", [listing] * 8) == [{"ok": True, "value": []}] * 8

    time.sleep(IDLE_SECONDS)
    assert prog.running(), prog.stderr()[-4000:]
    assert d.call("main", *listing) == {"ok": True, "value": []}

    time.sleep(IDLE_SECONDS)
    assert prog.running(), prog.stderr()[-4000:]
    prog.wait_window().close()
    assert prog.wait_exit() == 0, prog.stderr()[-4000:]
