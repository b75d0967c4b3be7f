"""The catalogue road from end to end in the real program: the app catalogue's desktop page on
the stand-in host posts its install messages, the bridge script fetches the package with the
page's cookies, streams it through the native catalogue commands and the package lands in
~/Applications (an AppImage) or goes to a pkexec stand-in (a Debian package)."""

import random

from harness import Response, probe_page, wait_until

MIB = 1024 * 1024
CATALOGUE_PATH = "/app/kavsen-desktop"

# The AppImage: a script that records its launch, then bytes of every value that it never reaches.
PROGRAM_HEAD = b"""#!/bin/sh
echo "launched $# $0" >> "$HOME/launched.log"
exit 0
"""

# Posts requests to the bridge and collects its replies (the page's own window, its own origin).
PAGE_JS = r"""
  var replies = [];
  window.addEventListener('message', function (e) {
    if (e.source === window && e.data && e.data.tulveKavsenReply === 1)
      replies.push({data: e.data, origin: e.origin, first: Object.keys(e.data)[0]});
  });
  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
  async function until(test, ms) {
    for (var end = Date.now() + (ms || 60000); Date.now() < end; await sleep(20)) {
      var found = replies.filter(function (r) { return test(r.data); });
      if (found.length) return found;
    }
    return [];
  }
  function post(request) {
    request.tulveKavsen = 1;
    window.postMessage(request, location.origin);
  }
  function ended(key) {
    return function (d) {
      return d.op === 'state' && d.key === key && ['installed', 'failed', 'cancelled'].indexOf(d.state) !== -1;
    };
  }
  function of(key) {
    return replies.filter(function (r) { return r.data.key === key; }).map(function (r) { return r.data; });
  }
  async function install(key, url, extra) {
    post(Object.assign({op: 'install', key: key, url: url}, extra || {}));
    await until(ended(key));
    return of(key);
  }
  async function ask(request, ms) {
    post(request);
    var id = request.id;
    return (await until(function (d) { return d.id === id; }, ms || 15000)).map(function (r) { return r.data; });
  }
"""

CATALOGUE_JS = PAGE_JS + r"""
  window.addEventListener('load', async function () {
    var U = location.origin + '/dl/';
    var r = {};
    r.hello = await ask({op: 'hello', id: undefined}).then(function () {
      return replies.filter(function (x) { return x.data.op === 'hello'; }).map(function (x) { return x.data; });
    });
    r.appimage = await install('viewer', U + 'TulveViewer-2.0.1-x86_64.AppImage', {size: %(size)d, kind: 'appimage'});
    r.noLengthWithSize = await install('nl1', U + 'nolength/tulve-a.AppImage', {size: %(small)d});
    r.noLength = await install('nl2', U + 'nolength/tulve-b.AppImage');
    r.below = await install('off1', U + 'tulve-c.AppImage', {size: %(small)d + 4096});
    r.above = await install('off2', U + 'tulve-d.AppImage', {size: %(small)d - 4096});
    r.below1 = await install('off3', U + 'tulve-e.AppImage', {size: %(small)d + 4097});
    r.above1 = await install('off4', U + 'tulve-f.AppImage', {size: %(small)d - 4097});
    r.deb = await install('deb', U + 'tulve-tools_1.0_amd64.deb', {kind: 'deb'});
    r.broken = await install('broken', U + 'tulve-broken_1.0_amd64.deb');
    r.missing = await install('gone', U + 'missing.AppImage');
    r.http = await install('http', 'http://' + location.host + '/dl/tulve-c.AppImage');
    r.foreign = await install('foreign', 'https://%(foreign)s/dl/tulve-c.AppImage');
    r.port = await install('port', 'https://' + location.host + ':8443/dl/tulve-c.AppImage');
    r.capitals = await install('caps', 'HTTPS://' + location.host.toUpperCase() + '/dl/Tulve%%20Pad%%E2%%82%%AC.AppImage?v=2', {kind: 'appimage'});
    r.emptyName = await install('tulve-blank', U + 'blank/', {kind: 'appimage'});
    // (Kept short: the program's own JavaScript context is released after some seconds without
    // a message, which sanitizer builds misreport inside WebKit.)
    r.brokenEscape = await ask({op: 'install', key: 'esc', id: 'esc', url: U + 'bad%%E2%%82.AppImage'}, 1500);

    // A cancel once the download is under way.
    post({op: 'install', key: 'slow', url: U + 'slow/tulve-slow.AppImage', kind: 'appimage'});
    await until(function (d) { return d.op === 'progress' && d.key === 'slow'; });
    post({op: 'cancel', key: 'slow'});
    await until(ended('slow'));
    r.cancel = of('slow');

    r.installed = await ask({op: 'installed', id: 'list'});
    var path = r.appimage[r.appimage.length - 1].path;
    r.launch = await ask({op: 'launch', id: 'run', path: path});
    r.launchMissing = await ask({op: 'launch', id: 'run2', path: path + '.gone'});
    r.launchForeign = await ask({op: 'launch', id: 'run3', path: '/usr/bin/true'});

    // Ignored: a marker that is the text "1", and the requests of a frame of this very page.
    window.postMessage({tulveKavsen: '1', op: 'installed', id: 'string-one'}, location.origin);
    var frame = document.createElement('iframe');
    frame.src = '/app/kavsen-desktop/frame';
    document.body.appendChild(frame);
    await sleep(1500);
    r.ignored = replies.filter(function (x) { return x.data.id === 'string-one' || x.data.id === 'from-frame'; }).length;
    r.marks = replies.map(function (x) { return x.first + ' ' + x.origin; });
    await tqReport('catalogue', r);
    location.href = '/app/kavsen-desktopx';
  });
"""

FRAME_PAGE = """<!doctype html><script>
parent.postMessage({tulveKavsen: 1, op: 'installed', id: 'from-frame'}, '*');
parent.postMessage({tulveKavsen: 1, op: 'hello', id: 'from-frame'}, '*');
</script>"""

OUTSIDE_JS = PAGE_JS + r"""
  window.addEventListener('load', async function () {
    post({op: 'hello'});
    post({op: 'installed', id: 'outside'});
    await sleep(1500);
    tqReport('outside', {replies: replies.length});
  });
"""


def _states(replies):
    return [r["state"] for r in replies if r["op"] == "state"]


def _last(replies):
    return [r for r in replies if r["op"] == "state"][-1]


def test_catalogue_page_installs_from_a_click_to_a_file(t):
    session = t.session()
    session.add_stub("pkexec", script="sys.argv[-1].endswith('tulve-broken_1.0_amd64.deb') and sys.exit(100)")
    app, srv = t.hosts["app"], t.server
    size, small = 5 * MIB, 300000
    appimage = PROGRAM_HEAD + random.Random(1).randbytes(size - len(PROGRAM_HEAD))
    smalls = PROGRAM_HEAD + random.Random(2).randbytes(small - len(PROGRAM_HEAD))
    octets = "application/octet-stream"

    page = CATALOGUE_JS % {"size": size, "small": small, "foreign": t.hosts["foreign"]}
    srv.page(CATALOGUE_PATH, probe_page("boot", script=page), host=app)
    srv.page(CATALOGUE_PATH + "/frame", FRAME_PAGE, host=app)
    srv.page(CATALOGUE_PATH + "x", probe_page("boot", script=OUTSIDE_JS), host=app)
    # Small pieces, a little apart, so that progress comes while the body streams.
    # (A later route wins over an earlier one.)
    srv.route("/dl/Tulve*", Response(200, smalls, octets), host=app)
    srv.route("/dl/tulve-*", Response(200, smalls, octets, piece=65536), host=app)
    srv.route("/dl/TulveViewer-2.0.1-x86_64.AppImage",
              Response(200, appimage, octets, piece=16384, piece_delay=0.002), host=app)
    srv.route("/dl/nolength/*", Response(200, smalls, octets, piece=8192, length=False), host=app)
    srv.route("/dl/blank/", Response(200, smalls, octets), host=app)
    srv.route("/dl/slow/*", Response(200, appimage, octets, piece=65536, piece_delay=0.1), host=app)

    prog = session.launch([t.server.url(CATALOGUE_PATH)], lang="en_US.UTF-8")
    r = srv.wait_report("catalogue", timeout=120)
    apps, downloads = session.home / "Applications", session.tmpdir / "tulve-kavsen"

    # The bridge answers a hello and stamps every reply with its marker first, to this origin.
    assert {"tulveKavsenReply": 1, "op": "hello", "ok": True} in r["hello"], r["hello"]
    assert set(r["marks"]) == {f"tulveKavsenReply https://{app}"}, set(r["marks"])

    # The 5 MiB AppImage: states in order, progress while it streams, the last with rate 0, and
    # the exact bytes in ~/Applications with mode 0755.
    replies = r["appimage"]
    target = apps / "TulveViewer-2.0.1-x86_64.AppImage"
    assert _states(replies) == ["downloading", "verifying", "installing", "installed"], replies
    assert _last(replies)["path"] == str(target)
    progress = [p for p in replies if p["op"] == "progress"]
    assert len(progress) >= 2, replies
    assert all(p["total"] == size and p["rate"] > 0 for p in progress[:-1]), progress
    assert [p["received"] for p in progress] == sorted(p["received"] for p in progress)
    assert progress[-1] == {"tulveKavsenReply": 1, "op": "progress", "key": "viewer", "received": size,
                            "total": size, "rate": 0}
    order = [p["op"] if p["op"] != "state" else p["state"] for p in replies]
    assert order.index("verifying") == len(order) - 3 and order[-4] == "progress", order
    assert target.read_bytes() == appimage
    assert target.stat().st_mode & 0o7777 == 0o755
    # The page's cookie-bearing fetch reached the stand-in once.
    fetched = [q for q in srv.requests if q.path == "/dl/TulveViewer-2.0.1-x86_64.AppImage"]
    assert len(fetched) == 1 and fetched[0].host == app

    # Without Content-Length: the catalogue's size, or the bytes received as the last total.
    for key in ("noLengthWithSize", "noLength"):
        assert _last(r[key])["state"] == "installed", r[key]
        assert [p for p in r[key] if p["op"] == "progress"][-1]["total"] == small
    assert (apps / "tulve-a.AppImage").read_bytes() == smalls
    assert (apps / "tulve-b.AppImage").read_bytes() == smalls

    # 4096 bytes off the catalogue's size pass, 4097 fail and leave no download behind.
    assert _last(r["below"])["state"] == "installed" and _last(r["above"])["state"] == "installed"
    for key, name in (("below1", "tulve-e.AppImage"), ("above1", "tulve-f.AppImage")):
        assert _states(r[key]) == ["downloading", "verifying", "failed"], r[key]
        assert _last(r[key])["reason"] == "size differs from the catalogue"
        assert not (apps / name).exists()
        wait_until(lambda: not (downloads / name).exists(), 10, what=f"{name} dropped")

    # Debian packages go to pkexec; exit 0 is installed with an empty path, 100 is a failure.
    assert _states(r["deb"]) == ["downloading", "verifying", "installing", "installed"], r["deb"]
    assert _last(r["deb"])["path"] == ""
    assert _last(r["broken"]) == {"tulveKavsenReply": 1, "op": "state", "key": "broken", "state": "failed",
                                  "reason": "installer exit 100"}
    assert [c["argv"][1:] for c in session.stub_calls("pkexec")] == [
        ["apt-get", "install", "-y", str(downloads / "tulve-tools_1.0_amd64.deb")],
        ["apt-get", "install", "-y", str(downloads / "tulve-broken_1.0_amd64.deb")]]

    assert _states(r["missing"]) == ["downloading", "failed"] and _last(r["missing"])["reason"] == "download 404"

    # Addresses off the maker's https hosts fail at once, and nothing reaches the server.
    for key in ("http", "foreign", "port"):
        assert r[key] == [{"tulveKavsenReply": 1, "op": "state", "key": key, "state": "failed",
                           "reason": "not a Tulve address"}], r[key]
    assert [q for q in srv.requests if q.path == "/dl/tulve-c.AppImage"] and \
        all(q.port == 443 and q.scheme == "https" and q.host == app
            for q in srv.requests if q.path.startswith("/dl/")), srv.requests

    # Names: a host in capitals passes, the query is left out, escapes are decoded (and the
    # native side keeps the safe characters); an empty last segment is the key with ".exe".
    assert _last(r["capitals"])["path"] == str(apps / "TulvePad.AppImage"), r["capitals"]
    assert _last(r["emptyName"])["path"] == str(apps / "tulve-blank.exe"), r["emptyName"]
    assert r["brokenEscape"] == [] and not any("bad%E2%82" in q.path for q in srv.requests)

    # The cancel: "cancelled", the page's download aborted and the native one dropped.
    assert _states(r["cancel"])[0] == "downloading" and _last(r["cancel"])["state"] == "cancelled", r["cancel"]
    assert not (apps / "tulve-slow.AppImage").exists()
    wait_until(lambda: not (downloads / "tulve-slow.AppImage").exists(), 10, what="the cancelled download dropped")

    # Listing and launching.
    listed = r["installed"][0]["apps"]
    assert {"key": "TulveViewer-2.0.1-x86_64.AppImage", "location": str(target), "name": "TulveViewer-2.0.1-x86_64",
            "version": "2.0.1"} in listed, listed
    assert r["launch"] == [{"tulveKavsenReply": 1, "op": "launched", "id": "run"}]
    log = session.home / "launched.log"
    line = wait_until(lambda: log.exists() and log.read_text().strip(), 10, what="the launch")
    assert line == f"launched 0 {target}", line
    assert r["launchMissing"] == [{"tulveKavsenReply": 1, "op": "launched", "id": "run2", "error": "not installed"}]
    assert r["launchForeign"] == [{"tulveKavsenReply": 1, "op": "launched", "id": "run3",
                                   "error": "not a Tulve program"}]
    assert r["ignored"] == 0

    # A page beside the catalogue's path gets no hello and no answers.
    outside = srv.wait_report("outside", timeout=30)
    assert outside["replies"] == 0 and outside["href"].endswith(CATALOGUE_PATH + "x"), outside
    assert prog.running()
