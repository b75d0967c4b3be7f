"""The start-up sign-in in the real program: a shared record in the real keyring becomes a ticket
hand-off on the stand-in sign-in service, and every failure opens the start address with the
record's fate as the service's answer calls for."""

import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Response, probe_page
from signin_e2e import (FRESH_ACCESS, LOG, NEW_REFRESH, OLD_REFRESH, SIGNED_OUT_ELSEWHERE, TICKET, USER, HeldLock,
                        api, assert_no_secrets, clear_record, load_record, no_reply, serve_hand_off, service_requests,
                        signin_dir, signin_lines, store_record, wait_line, write_marker)

REFRESHED = (200, {"token": FRESH_ACCESS, "refreshToken": NEW_REFRESH})
TICKETED = (200, {"ticket": TICKET})
OLD = {"v": 1, "user_id": USER, "refresh_token": OLD_REFRESH, "updated_at": 1000}


def _serve(t, refresh=None, ticket=None):
    t.server.reset()
    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    t.server.page("/app/other", probe_page("boot"), host=t.hosts["app"])
    serve_hand_off(t)
    if refresh is not None:
        api(t, "/api/auth/refresh", refresh)
    if ticket is not None:
        api(t, "/api/sso/ticket", ticket)


def _start(t, session, args=(), extra_env=None):
    """Launches the program and gives it with its one start line (all sign-in lines so far)."""
    prog = session.launch(args, env=session.env(extra=extra_env))
    deadline = time.monotonic() + 60
    while not any(line.startswith(LOG + "start: ") for line in signin_lines(prog)):
        assert time.monotonic() < deadline, "no start line: " + prog.stderr()[-2000:]
        time.sleep(0.05)
    lines = signin_lines(prog)
    return prog, lines


def _opens(t, href, panel_url=None):
    boot = t.server.wait_report("boot")
    assert boot["href"] == href, boot["href"]
    assert boot["panelUrl"] == (panel_url or t.panel_url)


def test_failures_open_the_start_address_and_leave_the_record_as_the_answer_calls_for(t):
    session = t.session(keyring=True)
    rotated = "rotated"
    cases = [
        # (case, refresh reply, ticket reply, reason, the record afterwards)
        ("refresh 401", (401, {}), None, "refused", None),
        ("refresh 403", (403, {"token": "x", "refreshToken": "y"}), None, "refused", None),
        ("refresh 500", (500, {}), None, "offline", OLD),
        ("refresh not answered", no_reply, None, "offline", OLD),
        ("refresh not JSON", (200, "<html>"), None, "offline", OLD),
        ("refresh without refreshToken", (200, {"token": FRESH_ACCESS}), None, "offline", OLD),
        ("new refresh token of 15 bytes", (200, {"token": FRESH_ACCESS, "refreshToken": "r" * 15}), None,
         "no-vault", OLD),
        ("ticket 403", REFRESHED, (403, {}), "refused", None),
        ("ticket 500", REFRESHED, (500, {}), "offline", rotated),
        ("ticket of 15 bytes", REFRESHED, (200, {"ticket": "t" * 15}), "offline", rotated),
        ("ticket times out", REFRESHED, Response(200, {"ticket": TICKET}, "application/json", delay=9.5), "offline",
         rotated),
    ]
    for name, refresh, ticket, reason, after in cases:
        clear_record(t, session)
        store_record(t, session)
        _serve(t, refresh, ticket)
        began = time.time() * 1000
        prog, lines = _start(t, session)
        assert lines == [LOG + f"start: own sign-in ({reason})"], (name, lines)
        _opens(t, t.panel_url)
        record = load_record(t, session)
        if after is rotated:
            # The rotated record was stored before the ticket call: old user, new token, new stamp.
            assert record["user_id"] == USER and record["refresh_token"] == NEW_REFRESH, name
            assert record["v"] == 1 and record["updated_at"] >= began, (name, record)
            assert list(record) == ["v", "user_id", "refresh_token", "updated_at"], name
        else:
            assert record == after, (name, record)
        # The refresh token was sent as stored, and the ticket asked for with the fresh token.
        refreshes = service_requests(t, "/api/auth/refresh")
        assert len(refreshes) == 1 and refreshes[0].json() == {"refreshToken": OLD_REFRESH}, name
        if ticket is not None:
            asked = service_requests(t, "/api/sso/ticket")
            assert len(asked) == 1 and asked[0].headers.get("authorization") == "Bearer " + FRESH_ACCESS, name
        assert not (signin_dir(session) / "device.lock").exists(), name
        prog.stop()
    assert_no_secrets(t)


def test_success_hands_off_the_ticket_and_lands_on_the_start_address(t):
    session = t.session(keyring=True)
    app = t.hosts["app"]
    cases = [
        # (argument, the start address, the encoded next path)
        ((), t.panel_url, "%2Fapp%2Fdorvantel%3Fstandalone%3D1%26sv%3D1.0.0.3"),
        # The next path comes from the argument, not from the built-in panel address.
        ((f"https://{app}/app/other?x=1",), f"https://{app}/app/other?x=1", "%2Fapp%2Fother%3Fx%3D1"),
    ]
    for args, start, next_path in cases:
        clear_record(t, session)
        store_record(t, session)
        _serve(t, REFRESHED, TICKETED)
        began = time.time() * 1000
        prog, lines = _start(t, session, args)
        assert lines == [LOG + "start: shared session \u2192 ticket hand-off"], lines
        hand_off = t.server.wait_request(path="/api/sso/session", host=app)
        assert hand_off.raw_query == f"ticket={urllib.parse.quote(TICKET, safe='')}&next={next_path}", hand_off
        _opens(t, start, panel_url=start)

        asked = service_requests(t, "/api/sso/ticket")
        assert asked[0].json() == {"panel": "vudo-desktop"}
        record = load_record(t, session)
        assert record["user_id"] == USER and record["refresh_token"] == NEW_REFRESH and record["updated_at"] >= began
        assert not (signin_dir(session) / "device.lock").exists()
        prog.stop()
    assert_no_secrets(t)


def test_no_sign_in_without_a_record_a_keyring_or_the_switch(t):
    # The switch off: nothing is asked of the keyring or the service, the record stays.
    session = t.session(keyring=True)
    store_record(t, session)
    for value in ("0", " 0\t"):
        _serve(t, REFRESHED, TICKETED)
        prog, lines = _start(t, session, extra_env={"TULVE_SHARED_SIGNIN": value})
        assert lines == [LOG + "start: off"], (value, lines)
        _opens(t, t.panel_url)
        assert not service_requests(t, "/api/auth/refresh")
        assert load_record(t, session) == OLD
        assert not signin_dir(session).exists(), "the switched-off program made the sign-in directory"
        prog.stop()

    # No record, or a stored text that is no record.
    for text in (None, '{"v":2,"user_id":"u","refresh_token":"refresh-0123456789abcdef"}'):
        clear_record(t, session)
        if text:
            store_record(t, session, text=text)
        _serve(t, REFRESHED, TICKETED)
        prog, lines = _start(t, session)
        assert lines == [LOG + "start: own sign-in (no-record)"], lines
        _opens(t, t.panel_url)
        assert not service_requests(t, "/api/auth/refresh")
        prog.stop()

    # No keyring on the desktop's bus at all.
    bare = t.session(keyring=False)
    _serve(t, REFRESHED, TICKETED)
    prog, lines = _start(t, bare)
    assert lines == [LOG + "start: own sign-in (no-vault)"], lines
    _opens(t, t.panel_url)
    assert not (signin_dir(bare) / "device.lock").exists()
    prog.stop()
    assert_no_secrets(t)


def test_a_lock_held_elsewhere_gives_busy_yet_the_marker_is_taken_over(t):
    session = t.session(keyring=True)
    store_record(t, session)
    stamp = int(time.time() * 1000) - 60_000
    write_marker(session, stamp)
    _serve(t, REFRESHED, TICKETED)
    held = HeldLock(session)
    try:
        began = time.monotonic()
        prog, lines = _start(t, session)
        waited = time.monotonic() - began
        assert lines == [LOG + "start: own sign-in (busy)"], lines
        assert waited >= 2.9, waited
        _opens(t, t.panel_url)
        assert held.path.exists(), "another program's lock was removed"
    finally:
        held.release()
    assert load_record(t, session) == OLD and not service_requests(t, "/api/auth/refresh")
    # The marker's stamp predates the program: the watcher's checks do not take it for news.
    time.sleep(3.5)
    assert SIGNED_OUT_ELSEWHERE not in signin_lines(prog), prog.stderr()
    prog.stop()
    assert_no_secrets(t)
