"""Speech in the real program: a panel page calls the speech commands through the framework's
page API and through the bridge script's postMessage protocol, and a stand-in "spd-say" first on
PATH records every argument vector it is started with. The real "which" finds it, or not.

The speaking child is never waited for, so its record may land after the answer; the page waits
for the records it expects (through /speech-log, which reads the stand-in's log) before its next
call, which keeps the order of the log that of the calls."""

import json

from harness import probe_page, wait_until

# Helpers for the panel page: call() settles a command into {ok} or {error}; log(n) waits until
# the stand-in has recorded n calls and gives their arguments (the program name left out).
_PAGE_HELPERS = r"""
  var sleep = function (ms) { return new Promise(function (done) { setTimeout(done, ms); }); };
  function call(command, args) {
    return window.__WEBSHELL__.core.invoke(command, args).then(
      function (value) { return { ok: value === undefined ? null : value }; },
      function (error) { return { error: String(error) }; });
  }
  async function log(n) {
    for (;;) {
      var calls = await fetch('/speech-log').then(function (r) { return r.json(); });
      if (calls.length >= n) return calls;
      await sleep(20);
    }
  }
  var pongs = [];
  window.addEventListener('message', function (e) {
    if (e.data && e.data.type === 'tulve.tts.pong') pongs.push(e.origin);
  });
  function fail(error) { tqReport('failed', { error: String(error && error.stack || error) }); }
"""


def _zombies(prog):
    """The program's descendants that have ended and that nobody has waited for."""
    found = []
    for pid in prog.descendants():
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if stat.rsplit(")", 1)[-1].split()[0] == "Z":
            found.append(stat.split(")")[0] + ")")
    return found


def _serve_log(t, session):
    t.server.route("/speech-log", lambda req: [c["argv"][1:] for c in session.stub_calls("spd-say")],
                   method="GET")


def test_commands_pass_every_argument_in_order(t):
    s = t.session()
    s.add_stub("spd-say")
    _serve_log(t, s)
    emoji = "\U0001F600"
    # (arguments of tts_speak, arguments expected after "spd-say" for the speaking child)
    cases = [
        ({"text": "hello"}, ["-r", "0", "--", "hello"]),
        ({"text": "hello", "rate": 1}, ["-r", "0", "--", "hello"]),
        ({"text": "hello", "rate": 2}, ["-r", "100", "--", "hello"]),
        ({"text": "hello", "rate": 5}, ["-r", "100", "--", "hello"]),
        ({"text": "hello", "rate": 0.5}, ["-r", "-50", "--", "hello"]),
        ({"text": "hello", "rate": -3}, ["-r", "-90", "--", "hello"]),
        ({"text": "hello", "rate": None, "lang": None}, ["-r", "0", "--", "hello"]),
        ({"text": "salaam", "lang": "fa-IR"}, ["-r", "0", "-l", "fa", "--", "salaam"]),
        ({"text": "hello", "lang": ""}, ["-r", "0", "-l", "", "--", "hello"]),
        ({"text": "-C"}, ["-r", "0", "--", "-C"]),
        ({"text": "--rate 9 \t"}, ["-r", "0", "--", "--rate 9 \t"]),
        ({"text": "a" * 1000}, ["-r", "0", "--", "a" * 400]),
        ({"text": emoji * 400, "lang": "en_GB", "rate": 0.75}, ["-r", "-25", "-l", "en", "--", emoji * 400]),
    ]
    t.server.page(t.panel_path, probe_page("boot", script=_PAGE_HELPERS + """
      var cases = %s;
      (async function () {
        var out = { available: await call('tts_available', {}), speak: [] };
        for (var i = 0; i < cases.length; i++) {
          out.speak.push(await call('tts_speak', cases[i]));
          await log(2 * (i + 1));
        }
        var before = (await log(0)).length;
        // Blank text and argument errors start nothing, not even "which" or the cancel.
        out.blank = await call('tts_speak', { text: ' \\t\\n\\u3000 ' });
        out.missingText = await call('tts_speak', { lang: 'fa-IR' });
        out.stringRate = await call('tts_speak', { text: 'x', rate: '1.5' });
        out.stop = await call('tts_stop', {});
        out.calls = await log(before + 1);
        out.before = before;
        tqReport('done', out);
      })().catch(fail);""" % json.dumps([c[0] for c in cases])), host=t.hosts["app"])
    prog = s.launch(lang="en_US.UTF-8")
    out = t.server.wait_report(match=lambda r: r["kind"] in ("done", "failed"), timeout=60)
    assert out["kind"] == "done", out
    # The speaking children were never waited for by the commands; the program reaps them.
    wait_until(lambda: not _zombies(prog), 20, what="the speaking children to be reaped")

    assert out["available"] == {"ok": True}
    assert out["speak"] == [{"ok": None}] * len(cases), out["speak"]
    expected = []
    for _, argv in cases:
        expected += [["-C"], argv]
    calls = out["calls"]
    assert out["before"] == len(expected)
    assert calls[:len(expected)] == expected, calls
    assert out["blank"] == {"ok": None}
    assert out["missingText"]["error"].startswith("invalid args `text` for command `tts_speak`"), out
    assert out["stringRate"]["error"].startswith("invalid args `rate` for command `tts_speak`"), out
    assert out["stop"] == {"ok": None}
    # Only the stop's cancel follows the speeches.
    assert calls[len(expected):] == [["-C"]], calls[len(expected):]


def test_bridge_speaks_for_trusted_origins_only(t):
    # Localhost is left to bridge_tests: an https page may not frame a plain-http one, and the
    # test certificate does not name localhost.
    s = t.session()
    s.add_stub("spd-say")
    _serve_log(t, s)
    h = t.hosts
    app_origin = f"https://{h['app']}"
    # A frame that asks for speech as soon as it runs, reports any pong it gets, and then asks to
    # speak its own name.
    frame = """<!doctype html><script>
      var name = new URLSearchParams(location.search).get('name');
      function report(kind, data) {
        return fetch('/__report', { method: 'POST', body: JSON.stringify(Object.assign({ kind: kind, name: name }, data)) });
      }
      window.addEventListener('message', function (e) {
        if (e.data && e.data.type === 'tulve.tts.pong') report('frame-pong', { origin: e.origin });
      });
      parent.postMessage({ type: 'tulve.tts.ping' }, '*');
      parent.postMessage({ type: 'tulve.tts.speak', text: 'from ' + name }, '*');
      report('frame-sent', {});
    </script>"""
    t.server.page("/frame", frame)
    deep = t.server.url("/frame?name=deep", h["deep"])
    foreign = t.server.url("/frame?name=foreign", h["foreign"])
    t.server.page(t.panel_path, probe_page("boot", script=_PAGE_HELPERS + """
      // A fresh page: the ping starts the probe and the speak, probed while it is pending, is dropped.
      window.postMessage({ type: 'tulve.tts.ping' }, '*');
      window.postMessage({ type: 'tulve.tts.speak', text: 'dropped' }, '*');
      function addFrame(src) {
        var f = document.createElement('iframe');
        f.src = src;
        document.body.appendChild(f);
      }
      window.addEventListener('load', function () {
        (async function () {
          while (pongs.length === 0) await sleep(20);
          window.postMessage({ type: 'tulve.tts.speak', text: '  own page  ', rate: 2 }, '*');
          var afterOwn = await log(2);
          // The foreign frame's messages come first; the deep frame's speech, logged after them,
          // shows that they have been handled.
          addFrame(%s);
          await fetch('/wait-frame-sent');
          addFrame(%s);
          var calls = await log(4);
          window.postMessage({ type: 'tulve.tts.stop' }, '*');
          calls = await log(5);
          tqReport('done', { pongs: pongs, afterOwn: afterOwn, calls: calls });
        })().catch(fail);
      });""" % (json.dumps(foreign), json.dumps(deep))), host=h["app"])

    def wait_frame_sent(req):
        t.server.wait_report("frame-sent", match=lambda r: r.get("name") == "foreign")
        return {}

    t.server.route("/wait-frame-sent", wait_frame_sent, method="GET")
    s.launch(lang="en_US.UTF-8")
    out = t.server.wait_report(match=lambda r: r["kind"] in ("done", "failed"), timeout=60)
    assert out["kind"] == "done", out
    assert out["pongs"] == [app_origin], out["pongs"]
    assert out["afterOwn"] == [["-C"], ["-r", "100", "-l", "fa", "--", "own page"]], out["afterOwn"]
    assert out["calls"] == [
        ["-C"], ["-r", "100", "-l", "fa", "--", "own page"],
        ["-C"], ["-r", "0", "-l", "fa", "--", "from deep"],
        ["-C"],
    ], out["calls"]
    pong = t.server.wait_report("frame-pong", match=lambda r: r.get("name") == "deep")
    # The pong is posted to the asking frame, from the panel page.
    assert pong["origin"] == app_origin and pong["_host"] == h["deep"], pong
    assert not [r for r in t.server.reports if r["kind"] == "frame-pong" and r.get("name") == "foreign"]


def test_without_backend_nothing_speaks_and_the_first_answer_stays(t):
    s = t.session()
    _serve_log(t, s)

    def install_backend(req):
        s.add_stub("spd-say")
        return {}

    t.server.route("/install-backend", install_backend, method="POST")
    t.server.page(t.panel_path, probe_page("boot", script=_PAGE_HELPERS + """
      window.addEventListener('load', function () {
        (async function () {
          var out = {};
          window.postMessage({ type: 'tulve.tts.ping' }, '*');
          out.available = await call('tts_available', {});
          out.speak = await call('tts_speak', { text: 'hello' });
          out.blank = await call('tts_speak', { text: '' });
          out.stop = await call('tts_stop', {});
          await fetch('/install-backend', { method: 'POST' });
          out.availableLater = await call('tts_available', {});
          // Speaking looks for the backend on every call, so it finds the new one.
          out.speakLater = await call('tts_speak', { text: 'now' });
          out.calls = await log(2);
          out.pongs = pongs;
          tqReport('done', out);
        })().catch(fail);
      });"""), host=t.hosts["app"])
    s.launch(lang="en_US.UTF-8")
    out = t.server.wait_report(match=lambda r: r["kind"] in ("done", "failed"), timeout=60)
    assert out["kind"] == "done", out
    assert out["available"] == {"ok": False}
    assert out["speak"] == {"error": "no tts backend"}
    assert out["blank"] == {"error": "no tts backend"}
    assert out["stop"] == {"ok": None}
    assert out["availableLater"] == {"ok": False}
    assert out["speakLater"] == {"ok": None}
    assert out["calls"] == [["-C"], ["-r", "0", "--", "now"]], out["calls"]
    assert out["pongs"] == []
