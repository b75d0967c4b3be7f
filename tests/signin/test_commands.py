"""The five sign-in commands from real pages of the real program: who may call them, the switch,
the mint and share hand-overs with the service's every kind of answer, the sign-outs, and two
hand-overs at once."""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "ipc")]

from harness import Response  # noqa: E402
from ipc_driver import Driver  # noqa: E402
from signin_e2e import (LOG, OLD_REFRESH, PAGE_ACCESS, PAGE_TICKET, REDEEMED_ACCESS, REDEEMED_REFRESH,  # noqa: E402
                        SIGNED_OUT_ELSEWHERE, TICKET, USER, HeldLock, api, assert_no_secrets, clear_record,
                        load_record, read_marker, service_requests, signin_lines, store_record)

OLD = {"v": 1, "user_id": USER, "refresh_token": OLD_REFRESH, "updated_at": 1000}
REDEEMED_USER = "user-redeemed"
TICKETED = (200, {"ticket": TICKET})
REDEEMED = (200, {"user": {"id": REDEEMED_USER}, "token": REDEEMED_ACCESS, "refreshToken": REDEEMED_REFRESH})
SECRET_COMMANDS = [("tulve_signin_state", None), ("tulve_signin_mint", {"access": PAGE_ACCESS}),
                   ("tulve_signin_share", {"ticket": PAGE_TICKET}), ("tulve_signin_forget_here", None)]


def ok(value):
    return {"ok": True, "value": value}


def err(text):
    return {"ok": False, "error": text}


def _setup(t, extra_env=None):
    d = Driver(t)
    d.serve_panel()
    d.serve(t.panel_path + "/w/", host=t.hosts["app"])
    d.serve("/p/")
    session = t.session(keyring=True)
    prog = session.launch(env=session.env(lang="en_US.UTF-8", extra=extra_env))
    d.wait_ready("main")
    return d, session, prog


class Lines:
    """The sign-in lines that a program wrote since the last look."""

    def __init__(self, prog):
        self.prog = prog
        self.seen = len(signin_lines(prog))

    def new(self):
        lines = signin_lines(self.prog)
        fresh, self.seen = lines[self.seen:], len(lines)
        return [line.removeprefix(LOG) for line in fresh]


def _script(t, ticket=None, redeem=None):
    """Scripts the ticket and redemption calls afresh (a later route wins) and forgets the
    requests so far; the driver's own route stays."""
    with t.server._lock:
        t.server.requests.clear()
    if ticket is not None:
        api(t, "/api/sso/ticket", ticket)
    if redeem is not None:
        api(t, "/api/sso/client-session", redeem)


def _leave_traces(d, page):
    d.run(page, """document.cookie = "sid=1; Secure; Max-Age=3600; Path=/";
                   localStorage.setItem("k", "v"); return document.cookie;""")


def _traces(d, page):
    return d.run(page, """return {cookie: document.cookie, stored: localStorage.getItem("k"),
                                  href: location.href};""")


def test_callers_and_the_switch(t):
    for switch in (None, "0"):
        d, session, prog = _setup(t, {"TULVE_SHARED_SIGNIN": switch} if switch else None)
        store_record(t, session)
        lines = Lines(prog)
        on = switch is None

        # The main window on the panel host.
        got = d.calls("main", [("tulve_signin_state", None), ("tulve_signin_mint", {"access": PAGE_ACCESS}),
                               ("tulve_signin_share", {"ticket": PAGE_TICKET})] if not on else
                      [("tulve_signin_state", None)])
        if on:
            assert got == [ok({"signed_in": True})], got
            assert lines.new() == []
        else:
            # Off: signed out whatever the keyring holds, and the hand-overs do nothing at all.
            assert got == [ok({"signed_in": False}), ok(False), ok(False)], got
            assert d.call("main", "tulve_signin_forget") == ok(False)
            assert lines.new() == [] and not service_requests(t, "/api/sso/ticket")
            assert load_record(t, session) == OLD

        # An extra window showing a page of the panel's host, and the main window gone elsewhere.
        assert d.call("main", "tulve_open_window",
                      {"url": t.server.url(t.panel_path + "/w/extra"), "label": "private-extra"}) == ok(None)
        d.wait_ready("extra")
        # The main window on the panel's host over plain http: the access check turns it away
        # before any command runs. Then the main window on another host.
        d.send("main", f"location.href = {json.dumps(t.server.url('/p/plain', scheme='http'))};")
        d.wait_ready("plain")
        got = d.calls("plain", SECRET_COMMANDS)
        assert got == [err(f"Command {c} not allowed by ACL") for c, _ in SECRET_COMMANDS], (switch, got)
        d.send("plain", f"location.href = {json.dumps(t.server.url('/p/elsewhere', t.hosts['second']))};")
        d.wait_ready("elsewhere")
        for page in ("extra", "elsewhere"):
            got = d.calls(page, SECRET_COMMANDS)
            assert got == [err("no")] * len(SECRET_COMMANDS), (switch, page, got)
            # The framework's argument check comes before the caller check.
            missing = d.call(page, "tulve_signin_mint", {})
            wrong = d.call(page, "tulve_signin_share", {"ticket": 5})
            assert not missing["ok"] and "access" in missing["error"] and missing["error"] != "no", missing
            assert not wrong["ok"] and "ticket" in wrong["error"] and wrong["error"] != "no", wrong
        assert lines.new() == [] and load_record(t, session) == OLD
        # The plain sign-out asks no caller.
        assert d.call("extra", "tulve_signin_forget") == ok(on)
        assert lines.new() == (["forget: record removed"] if on else [])
        assert (load_record(t, session) is None) == on

        if not on:
            # Off, the sign-out here still stamps, logs, clears and returns to the panel address.
            d.send("elsewhere", f"location.href = {json.dumps(t.panel_url)};")
            d.wait_ready("main")
            _leave_traces(d, "main")
            t.server.reports.clear()
            assert d.call("main", "tulve_signin_forget_here") == ok(False)
            assert lines.new() == ["forget: this app clears its cookies now"]
            d.wait_ready("main")
            assert _traces(d, "main") == {"cookie": "", "stored": None, "href": t.panel_url}
        prog.stop()
        t.server.reset()
    assert_no_secrets(t)


def test_hand_overs_and_every_kind_of_answer(t):
    d, session, prog = _setup(t)
    lines = Lines(prog)
    user_65 = "u" * 65
    cases = [
        # (command, argument, ticket reply, redemption reply, answer, log line)
        ("mint", "", TICKETED, REDEEMED, err("bad-token"), "mint: bad-token"),
        ("mint", "  \t", TICKETED, REDEEMED, err("bad-token"), "mint: bad-token"),
        ("mint", "\u3000\u00a0", TICKETED, REDEEMED, err("bad-token"), "mint: bad-token"),
        ("share", " ", TICKETED, REDEEMED, err("bad-ticket"), "adopt: bad-ticket"),
        ("mint", PAGE_ACCESS, (401, {}), REDEEMED, err("refused"), "mint: refused"),
        ("mint", PAGE_ACCESS, (403, {"ticket": TICKET}), REDEEMED, err("refused"), "mint: refused"),
        ("mint", PAGE_ACCESS, (500, {}), REDEEMED, err("unavailable"), "mint: unavailable"),
        ("mint", PAGE_ACCESS, (429, {}), REDEEMED, err("unavailable"), "mint: unavailable"),
        ("mint", PAGE_ACCESS, (200, "{not json"), REDEEMED, err("bad-reply"), "mint: bad-reply"),
        ("mint", PAGE_ACCESS, (200, {"ticket": "t" * 15}), REDEEMED, err("bad-reply"), "mint: bad-reply"),
        ("mint", PAGE_ACCESS, TICKETED, (401, {}), err("refused"), "mint: refused"),
        ("mint", PAGE_ACCESS, TICKETED, (200, {"token": "x", "refreshToken": REDEEMED_REFRESH}), err("bad-reply"),
         "mint: bad-reply"),
        ("mint", PAGE_ACCESS, TICKETED, (200, {"user": {"id": user_65}, "token": "", "refreshToken": REDEEMED_REFRESH}),
         err("no-vault"), "mint: no-vault"),
        ("mint", PAGE_ACCESS, TICKETED, (200, {"user": {"id": "u"}, "token": "", "refreshToken": "bad token %"}),
         err("no-vault"), "mint: no-vault"),
        ("share", PAGE_TICKET, None, (403, {}), err("refused"), "adopt: refused"),
        ("share", PAGE_TICKET, None, (502, {}), err("unavailable"), "adopt: unavailable"),
        ("share", PAGE_TICKET, None, (200, "null"), err("bad-reply"), "adopt: bad-reply"),
    ]
    for command, argument, ticket, redeem, answer, line in cases:
        _script(t, ticket if ticket is not None else (404, ""), redeem)
        clear_record(t, session)
        store_record(t, session)
        key = "access" if command == "mint" else "ticket"
        got = d.call("main", f"tulve_signin_{command}", {key: argument})
        assert got == answer, (command, argument, ticket, redeem, got)
        assert lines.new() == [line], (command, argument, line)
        # A failed hand-over leaves the shared record as it was.
        assert load_record(t, session) == OLD, (command, argument)
        if answer["error"] in ("bad-token", "bad-ticket"):
            assert not service_requests(t, "/api/sso/ticket") and not service_requests(t, "/api/sso/client-session")

    # Success: the token and the ticket are sent as the page gave them, white space and all.
    for command, argument in (("mint", " " + PAGE_ACCESS), ("share", " " + PAGE_TICKET + " ")):
        _script(t, TICKETED, REDEEMED)
        clear_record(t, session)
        assert d.call("main", "tulve_signin_state") == ok({"signed_in": False})
        key = "access" if command == "mint" else "ticket"
        assert d.call("main", f"tulve_signin_{command}", {key: argument}) == ok(True), command
        event = "mint" if command == "mint" else "adopt"
        assert lines.new() == [f"{event}: shared record written"]
        redeemed = service_requests(t, "/api/sso/client-session")
        if command == "mint":
            minted = service_requests(t, "/api/sso/ticket")
            assert minted[0].headers["authorization"] == "Bearer " + argument
            assert minted[0].json() == {"panel": "vudo-desktop"}
            assert redeemed[0].json() == {"ticket": TICKET}
        else:
            assert not service_requests(t, "/api/sso/ticket")
            assert redeemed[0].json() == {"ticket": argument}
        record = load_record(t, session)
        assert record["user_id"] == REDEEMED_USER and record["refresh_token"] == REDEEMED_REFRESH, record
        assert d.call("main", "tulve_signin_state") == ok({"signed_in": True})

    # A lock held elsewhere for the whole 3 s.
    held = HeldLock(session)
    try:
        began = time.monotonic()
        got = d.calls("main", [("tulve_signin_mint", {"access": PAGE_ACCESS}),
                               ("tulve_signin_share", {"ticket": PAGE_TICKET}), ("tulve_signin_forget", None)])
        assert got == [err("busy")] * 3, got
        assert time.monotonic() - began >= 8.5
        assert lines.new() == ["mint: busy", "adopt: busy", "forget: busy"]
    finally:
        held.release()

    # A keyring that has gone away: the write fails, and the state reads as signed out.
    session.stop_keyring()
    _script(t, TICKETED, REDEEMED)
    got = d.calls("main", [("tulve_signin_mint", {"access": PAGE_ACCESS}), ("tulve_signin_state", None),
                           ("tulve_signin_forget", None)])
    assert got == [err("no-vault"), ok({"signed_in": False}), err("no-vault")], got
    assert lines.new() == ["mint: no-vault", "forget: no-vault"]
    prog.stop()
    assert_no_secrets(t)


def test_sign_outs_and_two_hand_overs_at_once(t):
    d, session, prog = _setup(t)
    lines = Lines(prog)

    # Two mints at once run one after the other under the device lock.
    _script(t, Response(200, {"ticket": TICKET}, "application/json", delay=0.7), REDEEMED)
    mint = f'call("tulve_signin_mint", {{access: {json.dumps(PAGE_ACCESS)}}})'
    got = d.run("main", f"return await Promise.all([{mint}, {mint}]);")
    assert got == [ok(True), ok(True)], got
    calls = [r.path for r in t.server.requests if r.path.startswith("/api/")]
    assert calls == ["/api/sso/ticket", "/api/sso/client-session"] * 2, calls
    assert lines.new() == ["mint: shared record written"] * 2

    # The sign-out here: the record goes, this window is cleared and sent to the panel address,
    # and its own sign-out is not taken for one made elsewhere.
    _leave_traces(d, "main")
    d.send("main", f"location.href = {json.dumps(t.server.url(t.panel_path + '/w/away'))};")
    d.wait_ready("away")
    d.run("away", 'document.cookie = "sid=2; Secure; Max-Age=3600; Path=/"; return 1;')
    t.server.reports.clear()
    assert d.call("away", "tulve_signin_forget_here") == ok(True)
    assert lines.new() == ["forget: record removed", "forget: this app clears its cookies now"]
    d.wait_ready("main")
    assert _traces(d, "main") == {"cookie": "", "stored": None, "href": t.panel_url}
    assert load_record(t, session) is None
    time.sleep(3.2)
    assert SIGNED_OUT_ELSEWHERE not in signin_lines(prog), prog.stderr()

    # The plain sign-out, from an extra window: the record goes and the marker moves on; a second
    # finds nothing and still moves it on.
    assert d.call("main", "tulve_open_window",
                  {"url": t.server.url(t.panel_path + "/w/extra"), "label": "private-extra"}) == ok(None)
    d.wait_ready("extra")
    store_record(t, session)
    before = read_marker(session)
    assert d.calls("extra", [("tulve_signin_forget", None)]) == [ok(True)]
    first = read_marker(session)
    assert d.calls("extra", [("tulve_signin_forget", None)]) == [ok(False)]
    assert read_marker(session) > first > before > 0
    assert [line for line in lines.new() if line.startswith("forget")] == ["forget: record removed", "forget: no record"]
    assert load_record(t, session) is None
    prog.stop()
    assert_no_secrets(t)
