"""The harness's own mechanics, checked with the minimal WebKitGTK program: if these fail, the
product's e2e results mean nothing."""

import json
import subprocess
import urllib.request

from harness import Response, probe_page


def _minimal(t, *args):
    if not t.minimal:
        t.skip("no minimal WebKitGTK program given (--minimal)")
    return t.launch([*args], program=t.minimal)


def test_namespace_network_and_trust(t):
    # The stand-in answers for every host name over HTTPS with a certificate the namespace's
    # bundle trusts, on 443 and 8443, and over plain HTTP on 80; an outside address fails at once.
    t.server.route("/ping", lambda req: Response(200, {"host": req.host, "port": req.port}))
    ctx = __import__("ssl").create_default_context(cafile="/etc/ssl/certs/ca-certificates.crt")
    for host in t.hosts.values():
        for url in (t.server.url("/ping", host), t.server.url("/ping", host, port=8443),
                    t.server.url("/ping", host, scheme="http")):
            with urllib.request.urlopen(url, context=ctx, timeout=5) as r:
                assert json.load(r)["host"] == host, url
    with open("/etc/hosts") as f:
        assert t.hosts["foreign"] in f.read()
    # The machine's bundle variables must not reach the program, and the curl command, which
    # honours none of them here, still trusts the stand-in.
    env = t.session(display=False).env()
    for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"):
        assert name not in env
    out = subprocess.run(["curl", "-sS", t.server.url("/ping")], env=env, capture_output=True, text=True)
    assert out.returncode == 0 and t.hosts["app"] in out.stdout, out.stderr
    far = subprocess.run(["curl", "-sS", "--max-time", "5", "https://192.0.2.1/"], env=env,
                         capture_output=True, text=True)
    assert far.returncode != 0 and "timed out" not in far.stderr, far.stderr


def test_page_loads_and_reports_what_it_sees(t):
    t.server.page("/probe", probe_page("boot", body="<iframe src='/frame'></iframe>"))
    t.server.page("/frame", probe_page("frame"))
    prog = _minimal(t, t.server.url("/probe?x=1"))
    boot = t.server.wait_report("boot")
    frame = t.server.wait_report("frame")
    assert boot["href"] == t.server.url("/probe?x=1")
    assert boot["top"] is True and frame["top"] is False
    assert boot["onLine"] is True, "navigator.onLine must stay true inside the namespace"
    # The minimal program injects nothing: the probe must tell "undefined" apart from a value.
    assert boot["panelUrlDefined"] is False and boot["webshell"] is False
    assert t.server.wait_request(path="/probe").query == {"x": ["1"]}

    win = prog.wait_window()
    assert win.title() == "minimal-webkit"
    # Titles in Persian script must read back unchanged.
    subprocess.run(["xdotool", "set_window", "--name", "تولو ab", win.id], env=prog.session.tool_env(), check=True)
    assert win.title() == "تولو ab"
    assert win.size() == (1280, 800)
    assert win.resize(640, 480) == (640, 480)
    shot = win.screenshot(t.artifact("window.png"))
    assert shot.stat().st_size > 1000
    assert prog.pss_kib() > 50 * 1024, "PSS of the UI, web and network processes together"
    assert len(prog.descendants()) >= 2


def test_permission_probes_tell_allowed_from_denied(t):
    # WebKit denies a request nobody answers; the minimal program allows all on request. The
    # probes must see the difference the product's permission tests rely on.
    page = probe_page("perm", script="""
      window.addEventListener('load', function () {
        Promise.all([tqGeolocation(), tqCamera()]).then(function (r) {
          tqReport('result', {geo: r[0], camera: r[1]});
        });
        tqOnClick(function () {
          tqNotification().then(function (n) { tqReport('notification', n); });
        });
      });""")
    seen = []
    for flags in (["--media"], ["--media", "--allow-permissions"]):
        t.server.reset()
        t.server.page("/perm", page)
        prog = _minimal(t, *flags, t.server.url("/perm"))
        result = t.server.wait_report("result")
        prog.wait_window().click(300, 300)
        result["notification"] = t.server.wait_report("notification")["result"]
        seen.append(result)
        prog.stop()
    denied, allowed = seen

    assert denied["geo"]["result"] == "error" and denied["geo"]["code"] == 1, denied["geo"]
    assert allowed["geo"]["result"] == "position" or allowed["geo"]["code"] != 1, allowed["geo"]
    assert (denied["notification"], allowed["notification"]) == ("denied", "granted")
    # With no capture device WebKit rejects getUserMedia before it asks for permission, so the
    # camera probe cannot tell allowed from denied on this machine; it must still answer.
    assert denied["camera"]["result"] in ("error", "unsupported") and allowed["camera"]["result"]


def test_http_listener_and_scripted_replies(t):
    # Scripted replies are served in order, the last one repeating, with their delay.
    t.server.route("/api/thing", [Response(503, {"n": 1}), Response(200, {"n": 2}, delay=0.3)], method="POST")
    seen = []
    for _ in range(3):
        req = urllib.request.Request(t.server.url("/api/thing", scheme="http"), data=b"{}", method="POST")
        try:
            with urllib.request.urlopen(req, timeout=5) as r:
                seen.append((r.status, json.load(r)["n"]))
        except urllib.error.HTTPError as e:
            seen.append((e.code, json.load(e)["n"]))
    assert seen == [(503, 1), (200, 2), (200, 2)]
    assert [r.json() for r in t.server.requests] == [{}, {}, {}]


def test_keyring_session(t):
    s = t.session(keyring=True, display=False)
    subprocess.run(["secret-tool", "store", "--label=x", "service", "tq-test", "username", "shared"],
                   input=b"secret-value", env=s.tool_env(), check=True, timeout=10)
    assert s.secret_lookup(service="tq-test", username="shared") == "secret-value"
    s.stop_keyring()
    assert s.secret_lookup(service="tq-test", username="shared") is None
    s.start_keyring()
    assert s.secret_lookup(service="tq-test", username="shared") == "secret-value"


def test_stubs_on_path_record_their_calls(t):
    s = t.session(display=False)
    s.add_stub("pkexec", exit_code=3, stdout="ok\n")
    out = subprocess.run(["pkexec", "apt-get", "install", "-y", "/x.deb"], env=s.env(),
                         capture_output=True, text=True)
    assert (out.returncode, out.stdout) == (3, "ok\n")
    assert s.stub_calls("pkexec")[0]["argv"][1:] == ["apt-get", "install", "-y", "/x.deb"]
