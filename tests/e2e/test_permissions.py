"""The main window's answers to the pages' permission requests: geolocation (and camera or
microphone) only while it shows the start address's host, everything else denied.

Geolocation is the probe that tells allowed from denied here: with no capture device on this
machine WebKit turns getUserMedia down before it asks for permission at all."""

from urllib.parse import quote

from harness import probe_page

_GEO_AND_NEXT = """
  window.addEventListener('load', function () {
    tqGeolocation().then(function (geo) {
      tqReport('geo', {geo: geo}).then(function () {
        var next = new URLSearchParams(location.search).get('next');
        if (next) location.href = next;
      });
    });
  });"""


def test_geolocation_only_on_the_start_host(t):
    h = t.hosts
    # One window walks panel -> panel host on another port -> a deeper subdomain -> a foreign
    # host, each page asking for the position and reporting what it got.
    foreign = t.server.url("/perm", h["foreign"])
    deep = t.server.url("/perm?next=" + quote(foreign, safe=""), h["deep"])
    other_port = t.server.url("/perm?next=" + quote(deep, safe=""), h["app"], port=8443)
    t.server.page(t.panel_path, probe_page("boot", script=f"""
      window.addEventListener('load', function () {{
        tqGeolocation().then(function (geo) {{
          tqReport('geo', {{geo: geo}}).then(function () {{ location.href = {other_port!r}; }});
        }});
      }});"""), host=h["app"])
    t.server.page("/perm", probe_page("page", script=_GEO_AND_NEXT))
    t.launch(lang="en_US.UTF-8")

    def geo_on(host, port=443):
        r = t.server.wait_report("geo", match=lambda r: r["_host"] == host and r["_port"] == port)
        return r["geo"]

    for host, port in ((h["app"], 443), (h["app"], 8443)):
        geo = geo_on(host, port)
        # Allowed: a position, or no position available (there is no location service here),
        # never PERMISSION_DENIED (1).
        assert geo["result"] == "position" or geo["code"] != 1, (host, port, geo)
    for host in (h["deep"], h["foreign"]):
        geo = geo_on(host)
        assert geo["result"] == "error" and geo["code"] == 1, (host, geo)


def test_notifications_are_denied_on_the_start_host(t):
    # Asked from a click, so that only the program's answer can deny it.
    t.server.page(t.panel_path, probe_page("boot", script="""
      window.addEventListener('load', function () {
        tqOnClick(function () {
          tqNotification().then(function (n) { tqReport('notification', n); });
        });
      });"""), host=t.hosts["app"])
    prog = t.launch(lang="en_US.UTF-8")
    t.server.wait_report("boot")
    prog.wait_window().click(300, 300)
    assert t.server.wait_report("notification")["result"] == "denied"
