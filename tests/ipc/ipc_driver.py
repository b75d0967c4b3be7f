"""Drives pages of the real program from a test: each driven page long-polls the stand-in for
scripts to run and reports what they gave, so that one running program can be walked through
many native-command calls with X11 observations in between.

  d = Driver(t)                           installs the /__drive route on every host
  t.server.page(path, d.page("main"))     a page driven under the id "main"
  d.wait_ready("main")                    the page has loaded (gives its report)
  d.call("main", "tulve_app_ready")       -> {"ok": True, "value": None} or {"ok": False, "error": "..."}
  d.run("main", "return location.href")   the body of an async function; its value or error

In a driven script, ``call(command, args)`` is the framework's invoke turned into a promise of
such a dict, ``settles(promise, ms)`` gives the dict or {"settled": False} after ``ms``, and
``rawPost(message)`` posts to the IPC handler directly (what a page script or a sub-frame can do
without the framework's scripts), giving a promise that never rejects.

Also here: X11 readings of a window that the harness's Window does not offer, and a window
manager for the session (openbox), without which no maximize, full screen or focus request is
carried out under Xvfb.
"""

from __future__ import annotations

import itertools
import json
import queue
import shutil
import subprocess
import threading

from harness import HarnessError, Response, wait_until

DRIVE_PATH = "/__drive"

DRIVER_JS = r"""
(function () {
  var ID = __DRIVE_ID__;
  // Polls are answered at once and repeated after a pause: a poll held open would keep one of
  // the few connections that the network process opens per host, and a handful of driven
  // windows would starve every other request to that host.
  var IDLE_MS = 40;
  var api = window.__WEBSHELL__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__webshell_ipc;

  function call(command, args) {
    if (!api || !api.core) return Promise.resolve({ok: false, error: "no page API"});
    var pending;
    try {
      pending = api.core.invoke(command, args);
    } catch (e) {
      return Promise.resolve({ok: false, error: "threw: " + String(e)});
    }
    return pending.then(function (v) { return {ok: true, value: v === undefined ? null : v}; },
                        function (e) { return {ok: false, error: e}; });
  }
  function settles(promise, ms) {
    return new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve({settled: false}); }, ms);
      promise.then(function (v) { clearTimeout(timer); resolve(v); });
    });
  }
  function rawPost(message) {
    if (!channel) return Promise.resolve({posted: false});
    try {
      return Promise.resolve(channel.postMessage(message)).then(
        function (v) { return {settled: true, reply: v === undefined ? null : v}; },
        function (e) { return {settled: true, rejected: String(e && e.message || e)}; });
    } catch (e) {
      return Promise.resolve({posted: false, threw: String(e)});
    }
  }
  window.tqDrive = {call: call, settles: settles, rawPost: rawPost};

  function report(body) {
    return fetch("/__report", {method: "POST", headers: {"Content-Type": "text/plain"},
                               body: JSON.stringify(body), keepalive: true}).catch(function () {});
  }
  function loop() {
    fetch("__DRIVE_PATH__?id=" + encodeURIComponent(ID), {cache: "no-store"})
      .then(function (r) { return r.json(); })
      .then(function (job) {
        if (!job || job.none) return new Promise(function (r) { setTimeout(r, IDLE_MS); });
        var fn = new Function("call", "settles", "rawPost", "return (async function () {" + job.script + "\n})();");
        return Promise.resolve().then(function () { return fn(call, settles, rawPost); }).then(
          function (v) { return {ok: true, value: v === undefined ? null : v}; },
          function (e) { return {ok: false, error: String(e && e.stack || e)}; })
          .then(function (result) {
            return report({kind: "drive", id: ID, job: job.job, result: result});
          });
      })
      .then(loop, function () { setTimeout(loop, 50); });
  }
  window.addEventListener("load", function () {
    report({kind: "drive-ready", id: ID, href: location.href, top: window === window.top,
            api: !!(api && api.core), handler: !!channel,
            panelUrl: typeof window.__TQ_PANEL_URL === "string" ? window.__TQ_PANEL_URL : null,
            bootLangDefined: "__TQ_BOOT_LANG" in window});
    loop();
  });
})();
"""


class Driver:
    def __init__(self, t):
        self.t = t
        self.server = t.server
        self._queues: dict[str, queue.Queue] = {}
        self._lock = threading.Lock()
        self._jobs = itertools.count(1)
        self.server.route(DRIVE_PATH, self._serve, method="GET")

    def _queue(self, page_id: str) -> queue.Queue:
        with self._lock:
            return self._queues.setdefault(page_id, queue.Queue())

    def _serve(self, req):
        page_id = (req.query.get("id") or [""])[0]
        try:
            job = self._queue(page_id).get_nowait()
        except queue.Empty:
            job = {"none": True}
        return Response(200, job, "application/json")

    def script(self, page_id: str) -> str:
        """The driver as an inline script for a page of id ``page_id``."""
        return DRIVER_JS.replace("__DRIVE_ID__", json.dumps(page_id)).replace("__DRIVE_PATH__", DRIVE_PATH)

    def page(self, page_id: str, body: str = "", script: str = "", title: str = "driven") -> str:
        return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
                f"<script>{self.script(page_id)}</script><script>{script}</script></head>"
                f"<body>{body}</body></html>")

    def serve(self, prefix: str, host: str | None = None):
        """Serves a driven page under every path that begins with ``prefix``; its id is the next
        segment of the path ("/p/deep/any" is the page "deep")."""
        self.server.route(prefix + "*", lambda req: Response(200, self.page(req.path[len(prefix):].split("/")[0])),
                          host=host, method="GET")

    def serve_panel(self):
        """Serves the panel's own address as a driven page: "main", or the value of the query key
        ``w`` when the address has one (so that other windows can show the panel's page too)."""
        t = self.t
        self.server.route(t.panel_path, lambda req: Response(200, self.page((req.query.get("w") or ["main"])[0])),
                          host=t.hosts["app"], method="GET")

    def wait_ready(self, page_id: str, timeout: float = 60) -> dict:
        return self.server.wait_report("drive-ready", match=lambda r: r.get("id") == page_id, timeout=timeout)

    def send(self, page_id: str, script: str) -> int:
        """Queues ``script`` (the body of an async function) for the page without waiting for its
        report: for scripts that close their own window, whose report may never get out."""
        job = next(self._jobs)
        self._queue(page_id).put({"job": job, "script": script})
        return job

    def run(self, page_id: str, script: str, timeout: float = 30):
        """Runs ``script`` (the body of an async function) in the page; gives its value, or raises
        with the error it threw."""
        job = self.send(page_id, script)
        report = self.server.wait_report("drive", match=lambda r: r.get("id") == page_id and r.get("job") == job,
                                         timeout=timeout)
        result = report["result"]
        if not result["ok"]:
            raise HarnessError(f"script in page {page_id} failed: {result['error']}")
        return result["value"]

    def call(self, page_id: str, command: str, args=None, timeout: float = 30) -> dict:
        """One native-command call through the framework's invoke."""
        args_js = "undefined" if args is None else json.dumps(args)
        return self.run(page_id, f"return await call({json.dumps(command)}, {args_js});", timeout)

    def calls(self, page_id: str, cases: list, timeout: float = 60) -> list[dict]:
        """Several calls one after the other, in one round trip: ``cases`` is a list of
        (command, args) pairs."""
        body = json.dumps([[c, a] for c, a in cases])
        return self.run(page_id, f"""
          var out = [];
          for (const [c, a] of {body}) out.push(await call(c, a === null ? undefined : a));
          return out;""", timeout)


# ---------------------------------------------------------------------------------------------
# A program with driven windows

OK_NULL = {"ok": True, "value": None}


def ok(value) -> dict:
    """A call's answer that resolved with ``value``."""
    return {"ok": True, "value": value}


def err(text: str) -> dict:
    """A call's answer that was rejected with ``text``."""
    return {"ok": False, "error": text}


def start_program(t, *labels, window_manager: bool = True, extra_env: dict | None = None):
    """The program on the panel's driven page, under a window manager unless told otherwise, with
    an extra window per label (its title is the label); gives the driver, the session, the
    program and the windows by label ("main" included)."""
    d = Driver(t)
    d.serve_panel()
    d.serve(t.panel_path + "/w/", host=t.hosts["app"])
    s = t.session()
    if window_manager:
        start_window_manager(s)
    prog = s.launch(lang="en_US.UTF-8", extra_env=extra_env)
    d.wait_ready("main")
    windows = {"main": prog.wait_window(title=t.settings["title_en"])}
    for label in labels:
        open_extra(t, d, prog, windows, label)
    return d, s, prog, windows


def open_extra(t, d, prog, windows: dict, label: str):
    """Opens an extra window labelled and titled ``label`` from the main window's page."""
    args = {"url": t.server.url(f"{t.panel_path}/w/{label}"), "label": label, "title": label}
    assert d.call("main", "tulve_open_window", args) == OK_NULL
    d.wait_ready(label)
    windows[label] = prog.wait_window(title=label)


# ---------------------------------------------------------------------------------------------
# X11

def _x(session, argv) -> str:
    proc = subprocess.run(argv, capture_output=True, text=True, env=session.tool_env())
    if proc.returncode != 0:
        raise HarnessError(f"{argv[0]} failed: {proc.stderr.strip()}")
    return proc.stdout


def net_wm_state(window) -> set[str]:
    """The window's _NET_WM_STATE atoms without their prefix: MAXIMIZED_VERT, FULLSCREEN, ..."""
    out = _x(window.session, ["xprop", "-id", window.id, "_NET_WM_STATE"])
    if "=" not in out:
        return set()
    return {a.strip().removeprefix("_NET_WM_STATE_") for a in out.split("=", 1)[1].split(",") if a.strip()}


def decorated(window) -> bool:
    """Whether the program asks for decorations: _MOTIF_WM_HINTS absent or not turning them off."""
    out = _x(window.session, ["xprop", "-id", window.id, "-notype", "_MOTIF_WM_HINTS"])
    if "=" not in out:
        return True
    fields = [int(v.strip(), 0) for v in out.split("=", 1)[1].split(",")]
    flags, decorations = fields[0], fields[2]
    return not (flags & 2) or decorations != 0


def frame_extents(window) -> tuple[int, int, int, int]:
    """left, right, top, bottom of the window manager's frame (0s when it draws none)."""
    out = _x(window.session, ["xprop", "-id", window.id, "-notype", "_NET_FRAME_EXTENTS"])
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=", 1)[1].split(","))


def active_window(session) -> int | None:
    out = _x(session, ["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"])
    if "#" not in out:
        return None
    value = int(out.split("#", 1)[1].split(",")[0].strip(), 16)
    return value or None


def same_window(window, xid: int | None) -> bool:
    return xid is not None and int(window.id) == xid


def wait_for(predicate, what: str, timeout: float = 20):
    return wait_until(predicate, timeout, 0.05, what)


def start_window_manager(session):
    """openbox on the session's display; returns once it manages windows (the root window has
    _NET_SUPPORTING_WM_CHECK). The session ends it with its other processes."""
    if not shutil.which("openbox"):
        raise HarnessError("openbox is not installed (tools/install-deps.sh installs it)")
    config = session.root / "openbox-rc.xml"
    # Focus goes where the program asks, new windows are focused, and nothing is animated.
    config.write_text("""<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><animateIconify>no</animateIconify></theme>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
""")
    env = session.tool_env()
    env["XDG_CONFIG_HOME"] = str(session.root / "wm-config")
    proc = subprocess.Popen(["openbox", "--config-file", str(config)], env=env,
                            stdout=subprocess.DEVNULL,
                            stderr=open(session.artifacts / f"{session.name}-openbox.log", "wb"))
    session._procs.append(proc)

    def ready():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                             env=session.tool_env()).stdout
        return "window id" in out
    wait_until(ready, 15, 0.1, "the window manager")
    return proc


def window_titled(program, title: str, timeout: float = 30):
    return program.wait_window(timeout, title=title)

