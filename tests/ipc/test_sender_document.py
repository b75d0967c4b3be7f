"""A call is judged by the document that sent it, not by what the window shows when the call is
handled: a foreign page in the main window that starts a navigation to the panel's host gets no
command run, whether that navigation fails (its error page is loading while the foreign page still
runs) or is slow (calls posted before the commit are handled after it); the panel's own page, and
its same-document navigations, keep every command."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Response, probe_page  # noqa: E402
from ipc_driver import Driver  # noqa: E402

OK_NULL = {"ok": True, "value": None}
# A port of the panel's host on which nothing listens.
CLOSED_PORT = 8444

# A foreign page that starts a navigation to TARGET and then posts calls, fire and forget, until
# its document is gone; each call would leave a file behind if it ran. The page reports
# that it lives every 50 ms, so that the test can tell when it has gone.
ATTACKER = r"""<!doctype html><html><head><meta charset="utf-8"><title>attacker</title><script>
window.addEventListener("load", function () {
  var api = window.__WEBSHELL__.core;
  var sent = 0;
  function report(kind) {
    fetch("/__report", {method: "POST", body: JSON.stringify({kind: kind}), keepalive: true})
      .catch(function () {});
  }
  function burst(count) {
    for (var i = 0; i < count && sent < 40000; i++, sent++) {
      api.invoke("tulve_update_begin", {filename: "foreign-" + sent + ".exe"}).catch(function () {});
      api.invoke("tulve_kavsen_begin", {filename: "foreign-" + sent + ".deb"}).catch(function () {});
      api.invoke("tulve_gate_open").catch(function () {});
    }
  }
  function keepPosting() {
    burst(50);
    setTimeout(keepPosting, 0);
  }
  // The document's last moments: it is being left.
  window.addEventListener("pagehide", function () { burst(300); });
  setInterval(function () { report("attacker-alive"); }, 50);
  report("attacker-start");
  setTimeout(function () { location.href = __TARGET__; }, 0);
  keepPosting();
});
</script></head><body>attacker</body></html>"""


def attacker_page(target: str) -> str:
    return ATTACKER.replace("__TARGET__", json.dumps(target))


def wait_gone(t, kind: str, quiet: float = 2.0, timeout: float = 8):
    """Waits until the page that sends ``kind`` reports has been quiet for ``quiet`` seconds, or
    for ``timeout`` seconds at most (WebKit may keep a page whose navigation failed)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        times = [r["_time"] for r in t.server.reports if r.get("kind") == kind]
        if times and time.monotonic() - max(times) > quiet:
            return
        time.sleep(0.1)


def start_attack(t, d, address: str):
    """A fresh program whose main window goes from the panel to the attacking page at
    ``address``; returns its session and the program once that page has started."""
    session = t.session()
    prog = session.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    t.server.reports.clear()
    d.send("main", f"location.href = {address!r};")
    t.server.wait_report("attacker-start")
    return session, prog


def downloads(session) -> dict:
    found = {}
    for name in ("tulve-update", "tulve-kavsen"):
        folder = session.tmpdir / name
        found[name] = sorted(os.listdir(folder)) if folder.exists() else None
    return found


def test_a_foreign_page_whose_navigation_to_the_panel_host_fails_gets_nothing(t):
    h = t.hosts
    d = Driver(t)
    d.serve_panel()
    targets = {
        "closed port": t.server.url("/app/dorvantel", h["app"], port=CLOSED_PORT),
        "missing local page": "webshell://localhost/no-such-page.html",
    }
    found = {}
    for n, (case, target) in enumerate(targets.items()):
        t.server.page(f"/attack/{n}", attacker_page(target), host=h["foreign"])
        session, prog = start_attack(t, d, t.server.url(f"/attack/{n}", h["foreign"]))
        wait_gone(t, "attacker-alive")
        assert prog.running(), case
        found[case] = downloads(session)
        prog.stop()
    assert found == {case: {"tulve-update": None, "tulve-kavsen": None} for case in targets}, found


def test_pages_racing_a_slow_navigation_get_nothing_and_the_panel_everything(t):
    h = t.hosts
    d = Driver(t)
    # The panel's page answers after 2 s, while the page before it keeps posting.
    t.server.route(t.panel_path, lambda req: Response(
        200, d.page((req.query.get("w") or ["main"])[0]), delay=2 if req.query.get("w", [""])[0].startswith("after") else 0),
        host=h["app"], method="GET")
    # Pages that may not call the update commands: plain http on the panel's host (refused by the
    # access check), a subdomain of the maker's domain (granted, but not the panel's own page)
    # and a foreign host.
    racers = {"http": t.server.url("/attack/http", h["app"], scheme="http"),
              "deep": t.server.url("/attack/deep", h["deep"]),
              "foreign": t.server.url("/attack/foreign", h["foreign"])}
    for name, address in racers.items():
        t.server.page(f"/attack/{name}", attacker_page(t.panel_url + f"&w=after-{name}"))
        session, prog = start_attack(t, d, address)
        d.wait_ready(f"after-{name}")
        wait_gone(t, "attacker-alive", quiet=1.0)

        # The panel's page, committed after the race, gets every command.
        results = d.calls(f"after-{name}", [("tulve_app_ready", None), ("tulve_gate_open", None),
                                             ("tulve_update_begin", {"filename": "panel.exe"}),
                                             ("tulve_kavsen_begin", {"filename": "panel.deb"})])
        update, kavsen = session.tmpdir / "tulve-update", session.tmpdir / "tulve-kavsen"
        assert results == [OK_NULL, OK_NULL, {"ok": True, "value": str(update / "panel.exe")},
                           {"ok": True, "value": str(kavsen / "panel.deb")}], (name, results)
        found = downloads(session)
        assert found["tulve-update"] == ["panel.exe"], (name, found)
        # The subdomain's page may begin catalogue downloads while it is the page shown.
        if name != "deep":
            assert found["tulve-kavsen"] == ["panel.deb"], (name, found)
        assert prog.running()
        prog.stop()


def test_same_document_navigations_and_history_keep_the_panel_served(t):
    h = t.hosts
    d = Driver(t)
    d.serve_panel()
    d.serve("/app/other/", host=h["app"])
    # Where the history entry of the panel's page points after replaceState below.
    t.server.route("/app/elsewhere", lambda req: Response(200, d.page("main")), host=h["app"], method="GET")
    t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    trusted = [("tulve_app_ready", None), ("tulve_gate_open", None)]
    assert d.calls("main", trusted) == [OK_NULL] * 2

    # A hash change and pushState stay in the document: its calls still pass, at the new address.
    for step in ("location.hash = 'section';", "history.pushState({}, '', '/app/dorvantel/moved?q=1');",
                 "history.replaceState({}, '', '/app/elsewhere#x');"):
        got = d.run("main", step + """
          var out = [await call('tulve_app_ready'), await call('tulve_gate_open')];
          return {href: location.href, out: out};""")
        assert got["out"] == [OK_NULL] * 2, (step, got)
    assert got["href"] == t.server.url("/app/elsewhere#x", h["app"]), got

    # Away to another page of the host and back through the history: the page that comes back,
    # from the back-forward cache or loaded again, is served.
    d.run("main", "window.tqMark = 1; setTimeout(function () { location.href = '/app/other/next'; }, 0);")
    d.wait_ready("next")
    assert d.calls("next", trusted) == [OK_NULL] * 2
    d.send("next", "history.back();")
    got = d.run("main", """
      var out = [await call('tulve_app_ready'), await call('tulve_gate_open')];
      return {cached: window.tqMark === 1, href: location.href, out: out};""")
    print(f"back: {'from the back-forward cache' if got['cached'] else 'loaded again'}")
    assert got["out"] == [OK_NULL] * 2, got


def test_a_panel_page_shown_again_from_the_back_forward_cache_is_served(t):
    h = t.hosts
    # Pages that the back-forward cache keeps: cacheable, nothing in flight when left. The panel's
    # page goes on to the next page once, which goes back to it.
    cacheable = {"Cache-Control": "private, max-age=60"}
    t.server.route(t.panel_path, Response(200, probe_page("boot", script="""
      window.addEventListener('pageshow', function (event) {
        Promise.all([tqCall('tulve_app_ready'), tqCall('tulve_gate_open')]).then(function (out) {
          return tqReport('shown', {persisted: event.persisted, out: out});
        }).then(function () {
          if (sessionStorage.getItem('left')) return;
          sessionStorage.setItem('left', '1');
          setTimeout(function () { location.href = '/app/next'; }, 300);
        });
      });"""), headers=cacheable), host=h["app"], method="GET")
    t.server.route("/app/next", Response(200, probe_page("next", script="""
      window.addEventListener('load', function () { setTimeout(function () { history.back(); }, 300); });"""),
        headers=cacheable), host=h["app"], method="GET")
    t.launch(lang="en_US.UTF-8")
    first = t.server.wait_report("shown")
    t.server.wait_report("next")
    again = t.server.wait_report("shown", match=lambda r: r is not first)
    print(f"back: {'from the back-forward cache' if again['persisted'] else 'loaded again'}")
    assert first["out"] == again["out"] == [OK_NULL] * 2, (first, again)
    assert again["persisted"], again


def test_huge_keyless_messages_are_dropped_and_the_panel_is_served(t):
    h = t.hosts
    d = Driver(t)
    frame = t.server.url("/p/frame", h["foreign"])
    t.server.route(t.panel_path, lambda req: Response(
        200, d.page("main", body=f"<iframe src='{frame}'></iframe>")), host=h["app"], method="GET")
    d.serve("/p/")
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    d.wait_ready("frame")
    # 64 MiB texts that look like calls but carry no key, then one carrying a wrong key up front.
    got = d.run("frame", """
      var filler = "x".repeat(64 << 20);
      var out = [];
      for (var i = 0; i < 2; i++)
        out.push(await rawPost('{"c":"tulve_open_window","a":{"url":"' + filler + '"}}'));
      out.push(await rawPost('{"k":"' + "0".repeat(32) + '","c":"tulve_app_ready","a":"' + filler + '"}'));
      return out;""", timeout=120)
    assert got == [{"settled": True, "reply": None}] * 3, got
    assert d.calls("main", [("tulve_app_ready", None)]) == [OK_NULL]
    assert len(prog.windows()) == 1
