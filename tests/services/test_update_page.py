"""The self-update as the panel's page drives it in the real program: a 5 MiB installer sent in
base64 chunks, a progress event after every chunk, the installer started detached, and the
program's end with status 0 about 900 ms after the page has its answer. Pages that are not the
panel's own main-window page are refused."""

import os
import time
from pathlib import Path

from harness import padded_script, probe_page, wait_until

SIZE = 5 * 1024 * 1024
CHUNK = 2 * 1024 * 1024

# The installer the page delivers: a shell script that records how it was started, waits a
# little and records again (so the test sees it outlive the program), padded with a comment
# to the full size.
INSTALLER_HEAD = """#!/bin/sh
log="$HOME/installer.log"
echo "start $$ $(cut -d' ' -f6 /proc/$$/stat) args=$#" >> "$log"
sleep 2
echo "after" >> "$log"
exit 0
#"""

# Page-side helper: until() waits for a condition or a time limit.
PAGE_JS = """
  var ws = window.__WEBSHELL__;
  function until(test, ms) {
    return new Promise(function (resolve) {
      var end = Date.now() + ms;
      (function poll() {
        if (test() || Date.now() > end) resolve(); else setTimeout(poll, 20);
      })();
    });
  }
"""


def _log_lines(home: Path) -> list[str]:
    log = home / "installer.log"
    return log.read_text().splitlines() if log.exists() else []


def test_page_delivers_an_update_with_progress_then_the_program_exits(t):
    script = PAGE_JS + f"""
  window.addEventListener('load', async function () {{
    var events = [];
    await ws.event.listen('tulve://update-progress', function (e) {{
      events.push({{keys: Object.keys(e.payload), payload: e.payload}});
    }});
    var bytes = tqPadded({INSTALLER_HEAD!r}, {SIZE});
    var noDownload = await tqCall('tulve_update_install');
    var begun = await tqCall('tulve_update_begin', {{filename: 'dl/Tulve Update (5).AppImage', total: {SIZE}}});
    var chunks = [];
    for (var off = 0; off < bytes.length; off += {CHUNK})
      chunks.push(await tqCall('tulve_update_chunk', {{data: bytes.subarray(off, off + {CHUNK}).toBase64()}}));
    await until(function () {{ return events.length >= chunks.length; }}, 10000);
    var installed = await tqCall('tulve_update_install');
    tqReport('installed', {{noDownload: noDownload, begun: begun, chunks: chunks, events: events,
                            installed: installed}});
  }});"""
    t.server.page(t.panel_path, probe_page("boot", script=script), host=t.hosts["app"])
    prog = t.launch(lang="en_US.UTF-8")
    session = prog.session

    r = t.server.wait_report("installed", timeout=60)
    answered = r["_time"]
    code = prog.wait_exit(timeout=30)
    ended = time.monotonic()

    path = session.tmpdir / "tulve-update" / "TulveUpdate5.AppImage"
    assert r["noDownload"] == {"ok": False, "error": "no download in progress"}
    assert r["begun"] == {"ok": True, "value": str(path)}
    assert r["chunks"] == [{"ok": True, "value": n} for n in (CHUNK, 2 * CHUNK, SIZE)], r["chunks"]
    # One event per chunk, its keys in their fixed order.
    assert [e["keys"] for e in r["events"]] == [["received", "total", "percent"]] * 3
    assert [e["payload"] for e in r["events"]] == [
        {"received": CHUNK, "total": SIZE, "percent": 40},
        {"received": 2 * CHUNK, "total": SIZE, "percent": 80},
        {"received": SIZE, "total": SIZE, "percent": 100},
    ]
    assert r["installed"] == {"ok": True, "value": str(path)}

    # The answer reached the page first; the program then ended with 0 about 900 ms later.
    assert code == 0, prog.stderr()[-2000:]
    print(f"exit {ended - answered:.3f} s after the answer")
    assert 0.6 <= ended - answered <= 5.0, ended - answered

    # The installer holds the page's bytes, was made executable and started with no arguments
    # in a session of its own, and goes on after the program has ended.
    assert path.read_bytes() == padded_script(INSTALLER_HEAD, SIZE)
    assert path.stat().st_mode & 0o7777 == 0o755
    start = wait_until(lambda: _log_lines(session.home), 10, what="the installer's start")[0].split()
    assert start[0] == "start" and start[1] == start[2] and start[3] == "args=0", start
    assert wait_until(lambda: "after" in _log_lines(session.home), 10, what="the installer's end")
    assert not os.path.exists(f"/proc/{prog.pid}")


def test_pages_other_than_the_panel_main_window_are_refused(t):
    h = t.hosts
    # The extra window (under a label that the capability grants) and the main window once it
    # shows the second host both try the three update commands.
    refuse_all = PAGE_JS + """
  window.addEventListener('load', async function () {
    var results = [
      await tqCall('tulve_update_begin', {filename: 'setup.exe', total: 3}),
      await tqCall('tulve_update_chunk', {data: 'QUJD'}),
      await tqCall('tulve_update_install'),
    ];
    tqReport('refused', {results: results});
  });"""
    t.server.page("/app/extra", probe_page("extra", script=refuse_all), host=h["app"])
    t.server.page("/elsewhere", probe_page("elsewhere", script=refuse_all), host=h["second"])
    extra = t.server.url("/app/extra", h["app"])
    elsewhere = t.server.url("/elsewhere", h["second"])
    t.server.page(t.panel_path, probe_page("boot", script=PAGE_JS + f"""
  window.addEventListener('load', async function () {{
    var opened = await tqCall('tulve_open_window', {{url: {extra!r}, label: 'tulve-battle-1'}});
    await tqReport('opened', {{opened: opened}});
    location.href = {elsewhere!r};
  }});"""), host=h["app"])
    prog = t.launch(lang="en_US.UTF-8")

    assert t.server.wait_report("opened")["opened"] == {"ok": True, "value": None}
    refused = {"ok": False, "error": "update: not the application's own page"}
    for host in (h["app"], h["second"]):
        report = t.server.wait_report("refused", match=lambda r, host=host: r["_host"] == host)
        assert report["results"] == [refused] * 3, (host, report)
    assert not (prog.session.tmpdir / "tulve-update").exists()
    assert prog.running()
