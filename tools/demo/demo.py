#!/usr/bin/python3
"""Shows the built program, unmodified, against the local stand-in of the ecosystem's host.

  demo.py --build-dir BUILD [--program P] [--arg A]... [--screenshot FILE] [--seconds N]

It enters the e2e harness's private namespace (hosts, test CA, stand-in host), serves a small
demo panel on the panel address and starts the program on it: in a window on the desktop when
DISPLAY is set, else under Xvfb. It prints where the main window landed, what its page saw and
the path of a screenshot, then closes the main window as a user would and prints the program's
exit code; it exits 0 when all of that worked and the program exited with 0.
"""

from __future__ import annotations

import argparse
import html
import json
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

DEMO_BODY = """
<style>
  body { font: 16px/1.5 sans-serif; margin: 2em; background: #f4f6f8; color: #1d2733; }
  h1 { font-size: 1.6em; margin: 0 0 .6em; }
  table { border-collapse: collapse; background: white; }
  td { border: 1px solid #c9d1da; padding: .4em .8em; }
  td:first-child { font-family: monospace; color: #4b5b6b; }
</style>
<h1>{heading}</h1>
<p>Served by the local stand-in of the ecosystem's host. What this page sees:</p>
<table id="seen"></table>
"""

DEMO_SCRIPT = """
window.addEventListener('load', function () {
  var rows = [['location.href', tqSeen.href],
              ['window.__TQ_PANEL_URL', tqSeen.panelUrlDefined ? JSON.stringify(tqSeen.panelUrl) : 'undefined'],
              ['window.__TQ_BOOT_LANG', tqSeen.bootLangDefined ? JSON.stringify(tqSeen.bootLang) : 'undefined'],
              ['window.__WEBSHELL__', tqSeen.webshell ? 'present' : 'absent'],
              ['__WEBSHELL__.core.invoke', tqSeen.invoke ? 'function' : 'absent'],
              ['navigator.onLine', String(tqSeen.onLine)]];
  var table = document.getElementById('seen');
  rows.forEach(function (r) {
    var tr = table.insertRow();
    tr.insertCell().textContent = r[0];
    tr.insertCell().textContent = r[1];
  });
  tqReport('demo', tqSeen);
});
"""


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    p.add_argument("--build-dir", default="build")
    p.add_argument("--program", help="default: BUILD/src/main/tulve-dorvantel")
    p.add_argument("--arg", action="append", default=[], help="an argument for the program (repeatable)")
    p.add_argument("--screenshot", help="default: BUILD/demo/main-window.png")
    p.add_argument("--seconds", type=float, default=2.0, help="how long to leave the window up after load")
    p.add_argument("--lang", default=os.environ.get("LANG", "en_US.UTF-8"))
    args = p.parse_args(argv)
    build = Path(args.build_dir).resolve()
    args.build_dir = str(build)
    args.program = str(Path(args.program or build / "src/main/tulve-dorvantel").resolve())
    args.screenshot = str(Path(args.screenshot or build / "demo/main-window.png").resolve())
    args.settings = str(build / "tests/e2e/settings.json")
    return args


def demo(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.build_dir) / "demo" / "work"
    work_dir.mkdir(parents=True, exist_ok=True)
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    desktop = bool(os.environ.get("DISPLAY"))
    keep = [str(ROOT), args.build_dir, args.program, args.screenshot, os.environ.get("XAUTHORITY", "")]
    harness.prepare_namespace(settings, work_dir, [p for p in keep if p], pki, keep_x11=desktop)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, None, work_dir / "artifacts")
    ctx = harness.TestContext("demo", run)
    try:
        heading = html.escape(f"{settings['title_en']} — demo panel")
        server.page(ctx.panel_path, harness.probe_page("demo", body=DEMO_BODY.replace("{heading}", heading),
                                                       script=DEMO_SCRIPT, title="demo panel"), host=hosts["app"])
        session = ctx.session(display="host" if desktop else True)
        where = f"the desktop's display {session.display}" if desktop else f"Xvfb {session.display}"
        print(f"demo: starting {args.program} on {where}", flush=True)
        prog = session.launch(args.arg, lang=args.lang)
        seen = server.wait_report("demo", timeout=60)
        win = prog.wait_window()
        time.sleep(args.seconds)
        Path(args.screenshot).parent.mkdir(parents=True, exist_ok=True)
        if desktop:
            win.screenshot(args.screenshot)
        else:
            session.screenshot(args.screenshot)
        x, y, w, h = win.geometry()
        print(f"demo: main window {win.id} at {x},{y} size {w}x{h} title {win.title()!r}")
        print("demo: the page saw " + json.dumps({k: v for k, v in seen.items() if not k.startswith("_")},
                                                 ensure_ascii=False))
        print(f"demo: screenshot {args.screenshot}")
        # Closed as the user closes it, so the exit code shown is the program's own.
        win.close()
        try:
            code = prog.wait_exit(15)
        except harness.HarnessError:
            code = prog.stop()
        print(f"demo: main window closed, program exited with {code}")
        return 0 if code == 0 else 1
    except harness.HarnessError as e:
        return harness.report_failure("demo", e, ctx.programs(), tail=3000)
    finally:
        ctx.close()
        server.close()


def main(argv) -> int:
    args = parse_args(argv)
    if not os.access(args.program, os.X_OK):
        print(f"demo: {args.program} is not built (cmake --build {args.build_dir})", file=sys.stderr)
        return 1
    if not os.path.exists(args.settings):
        print(f"demo: {args.settings} is missing: configure {args.build_dir} with CMake first", file=sys.stderr)
        return 1
    harness.enter_namespace(__file__, argv)
    return harness.run_as_init(lambda: demo(args))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
