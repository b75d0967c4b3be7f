"""The program as the Debian package installs it, extracted into a fresh folder away from the
build tree: it answers the command line, and its window carries the icon and the class that the
package's desktop entry names, so the launcher groups the window under its entry."""

import configparser
import os
import subprocess
import tempfile
from pathlib import Path

from harness import probe_page

IDENTIFIER = "io.tulve.desktop.dorvantel"


_root: Path | None = None


def _extracted(t) -> Path:
    """The package unpacked into a fresh folder of the namespace's private /tmp, once per run."""
    global _root
    if _root is None:
        debs = sorted(Path(os.environ["TQ_DEB_DIR"]).glob("*.deb"))
        assert len(debs) == 1, debs
        _root = Path(tempfile.mkdtemp(prefix="tq-installed-"))
        subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(_root)], check=True)
    return _root


def test_command_line_answers(t):
    program = str(_extracted(t) / "usr/bin/tulve-dorvantel")
    prog = t.launch(["--tulve-signin-state"], program=program, keyring=True)
    assert prog.wait_exit() == 0, prog.stderr()
    assert prog.stdout() == "shared sign-in: signed out\n", prog.stdout()


def test_window_has_the_icon_and_the_desktop_entry_class(t):
    root = _extracted(t)
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(root / f"usr/share/applications/{IDENTIFIER}.desktop", encoding="utf-8")
    wm_class = entry["Desktop Entry"]["StartupWMClass"]

    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    prog = t.launch(program=str(root / "usr/bin/tulve-dorvantel"), lang="en_US.UTF-8")
    t.server.wait_report("boot")
    win = prog.wait_window()
    assert win.title() == t.settings["title_en"]
    assert [(w, h) for w, h, _ in win.icons()] == [(32, 32)]
    out = subprocess.run(["xprop", "-id", win.id, "WM_CLASS"], capture_output=True, text=True,
                         env=win.session.tool_env()).stdout
    # WM_CLASS(STRING) = "instance", "class": launchers match the entry against either.
    assert out.split("=", 1)[1].strip() == f'"{wm_class}", "{wm_class}"', out
    win.screenshot(t.artifact("installed-program.png"))
