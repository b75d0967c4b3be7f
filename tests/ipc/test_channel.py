"""The IPC channel itself: a message without the framework's invoke key (from a cross-origin
sub-frame, or from a page script posting to the handler directly) is dropped before the check and
the dispatch; a keyed call's arguments are read with the argument reader's exact texts."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipc_driver import Driver  # noqa: E402

OK_NULL = {"ok": True, "value": None}


def _err(text):
    return {"ok": False, "error": text}


def missing(command, key):
    return _err(f"invalid args `{key}` for command `{command}`: command {command} missing required key {key}")


def bytes_payload(command, key):
    return _err(f"invalid args `{key}` for command `{command}`: command {command} expected a value for key "
                f"{key} but the IPC call used a bytes payload")


def test_messages_without_the_key_are_dropped(t):
    d = Driver(t)
    h = t.hosts
    frame = t.server.url("/p/frame", h["foreign"])
    d.serve_panel()
    d.serve("/p/")
    d.serve(t.panel_path + "/w/", host=h["app"])
    t.server.page("/p/top", d.page("top", body=f"<iframe src='{frame}'></iframe>"), host=h["app"])
    prog = t.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    d.run("main", f"setTimeout(function () {{ location.href = {t.server.url('/p/top')!r}; }}, 0);")
    top = d.wait_ready("top")
    sub = d.wait_ready("frame")
    # The frame has no page API, but WebKit's handler object is reachable from it.
    assert top["api"] and not sub["api"] and sub["handler"] and not sub["top"], (top, sub)

    def opener(label):
        # A call that would open a window (and fetch its page) if it went through.
        return {"c": "tulve_open_window", "a": {"url": t.server.url(f"{t.panel_path}/w/{label}"), "label": label}}

    guess = "0123456789abcdef" * 2
    # Each post settles with no value: the program sent no answer, neither a result nor an
    # error (WebKit settles a message that its handler let go of unanswered).
    for page_id in ("frame", "top"):
        messages = [
            ("json", opener(f"private-nokey-{page_id}")),
            ("json", {"k": guess, **opener(f"private-guess-{page_id}")}),
            ("json", {"k": "", "c": "tulve_gate_open", "a": {}}),
            ("json", {"c": "tulve_app_ready"}),
            ("object", {"k": guess, **opener(f"private-object-{page_id}")}),
            ("text", "not json"),
        ]
        got = d.run(page_id, f"""
          var out = [];
          for (const [kind, m] of {json.dumps(messages)})
            out.push(await rawPost(kind === "json" ? JSON.stringify(m) : m));
          return out;""")
        assert got == [{"settled": True, "reply": None}] * len(messages), (page_id, got)

    # A page script cannot read the key off the framework's message on its way to the handler.
    got = d.run("top", """
      var seen = [];
      Object.defineProperty(Object.prototype, "toJSON", {configurable: true, value: function () {
        if (this.k !== undefined) seen.push(this.k);
        return this;
      }});
      try {
        await window.__WEBSHELL__.core.invoke("tulve_app_ready", {});
      } finally {
        delete Object.prototype.toJSON;
      }
      return seen;""")
    assert got == [], got

    # Nothing happened: a keyed call made after them opens its window, and only that one.
    assert d.call("top", "tulve_open_window", {"url": t.server.url(f"{t.panel_path}/w/private-marker"),
                                               "label": "private-marker", "title": "marker"}) == OK_NULL
    d.wait_ready("private-marker")
    prog.wait_window(title="marker")
    opened = [r.path for r in t.server.requests if r.path.startswith(t.panel_path + "/w/")]
    assert opened == [f"{t.panel_path}/w/private-marker"], opened
    assert len(prog.windows()) == 2


def test_argument_errors(t):
    d = Driver(t)
    d.serve_panel()
    s = t.session()
    # Speech must not start when its arguments are refused.
    s.add_stub("spd-say")
    prog = s.launch(lang="en_US.UTF-8")
    d.wait_ready("main")
    panel = t.panel_url
    cases = [
        # Missing; a null for a required argument is a value of the wrong type.
        ("tulve_window_ctl", {}, missing("tulve_window_ctl", "op")),
        ("tulve_window_ctl", {"op": None}, _err("invalid args `op` for command `tulve_window_ctl`: invalid type: null, "
                                                "expected a string")),
        ("tulve_open_window", {"label": "private-x"}, missing("tulve_open_window", "url")),
        ("tulve_open_app_window", {}, missing("tulve_open_app_window", "url")),
        ("tts_speak", {"lang": "fa-IR"}, missing("tts_speak", "text")),
        ("tulve_update_begin", {"total": 3}, missing("tulve_update_begin", "filename")),
        ("tulve_kavsen_launch", None, missing("tulve_kavsen_launch", "path")),
        # Arguments are read in order: the first bad one is reported.
        ("tulve_open_window", {"width": "wide"}, missing("tulve_open_window", "url")),
    ]
    results = d.calls("main", [(c, a) for c, a, _ in cases])
    for (command, args, expected), got in zip(cases, results):
        assert got == expected, (command, args, got)

    # A value of the wrong type: the reader's own words follow the fixed start.
    wrong_type = [
        ("tulve_window_ctl", {"op": 5}, "op"),
        ("tulve_window_ctl", {"op": "size", "width": "100"}, "width"),
        ("tulve_window_ctl", {"op": "size", "height": [1]}, "height"),
        ("tulve_open_window", {"url": panel, "label": 7}, "label"),
        ("tulve_open_window", {"url": panel, "title": False}, "title"),
        ("tulve_open_window", {"url": {"href": panel}}, "url"),
        ("tts_speak", {"text": "salam", "rate": "fast"}, "rate"),
        ("tulve_update_begin", {"filename": "u.deb", "total": -1}, "total"),
        ("tulve_update_begin", {"filename": "u.deb", "total": 1.5}, "total"),
        ("tulve_update_begin", {"filename": "u.deb", "total": "5"}, "total"),
        ("tulve_kavsen_begin", {"filename": "k.deb", "total": -1}, "total"),
    ]
    results = d.calls("main", [(c, a) for c, a, _ in wrong_type])
    for (command, args, key), got in zip(wrong_type, results):
        start = f"invalid args `{key}` for command `{command}`: "
        assert not got["ok"] and got["error"].startswith(start), (command, args, got)
        assert "missing required key" not in got["error"] and len(got["error"]) > len(start), got

    # A raw byte body, from an ArrayBuffer or a typed array, for a sync and an async command.
    got = d.run("main", """
      return [await call('tulve_update_begin', new ArrayBuffer(4)),
              await call('tulve_kavsen_chunk', new Uint8Array([1, 2, 3])),
              await call('tulve_window_ctl', new Uint8Array(0)),
              await call('tulve_open_app_window', new DataView(new ArrayBuffer(2)))];""")
    assert got == [bytes_payload("tulve_update_begin", "filename"), bytes_payload("tulve_kavsen_chunk", "data"),
                   bytes_payload("tulve_window_ctl", "op"), bytes_payload("tulve_open_app_window", "url")], got

    # A null total is the same as none.
    got = d.calls("main", [("tulve_update_begin", {"filename": "u.deb", "total": None}),
                           ("tulve_update_begin", {"filename": "u.deb"}),
                           ("tulve_update_begin", {"filename": "u.deb", "total": 0})])
    assert all(g["ok"] for g in got) and got[0] == got[1] == got[2], got
    assert s.stub_calls("spd-say") == []
    assert prog.running()
