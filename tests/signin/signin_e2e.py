"""What the sign-in tests share: the session's sign-in directory, the shared record in the real
keyring, the sign-in service's four calls on the stand-in, and the check that no secret of any
of them reached the program's output."""

from __future__ import annotations

import json
import os
import subprocess
import urllib.parse
from pathlib import Path

from harness import HarnessError, Response, wait_until

LOG = "[tulve-signin] "
SIGNED_OUT_ELSEWHERE = LOG + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"

# Every secret the tests hand out; none may ever appear on the program's standard output or error.
OLD_REFRESH = "refresh-old-0123456789abcdef"
NEW_REFRESH = "refresh-new-0123456789abcdef"
FRESH_ACCESS = "access-fresh-0123456789abcdef"
TICKET = "tk+/=ticket-0123456789abcdef"
PAGE_ACCESS = "page-access-0123456789abcdef"
PAGE_TICKET = "page-ticket-0123456789abcdef"
REDEEMED_ACCESS = "redeemed-access-0123456789"
REDEEMED_REFRESH = "redeemed-refresh-0123456789abcdef"
SECRETS = (OLD_REFRESH, NEW_REFRESH, FRESH_ACCESS, TICKET, urllib.parse.quote(TICKET, safe=""), PAGE_ACCESS,
           PAGE_TICKET, REDEEMED_ACCESS, REDEEMED_REFRESH)

USER = "user-7"


def signin_dir(session) -> Path:
    """The sign-in directory that the program computes for this session: under XDG_RUNTIME_DIR,
    named by the ecosystem's hash of HOME."""
    h = 0x84222325
    for byte in str(session.home).encode():
        h = ((h ^ byte) * 0x1B3) & 0xFFFFFFFF
    return Path(session.runtime_dir) / f"tulve-signin-{h:08x}"


def write_marker(session, stamp: int):
    d = signin_dir(session)
    d.mkdir(parents=True, exist_ok=True)
    (d / "signed-out-at").write_text(f"{stamp}\n")


def read_marker(session) -> int:
    try:
        return int((signin_dir(session) / "signed-out-at").read_text().strip())
    except (OSError, ValueError):
        return 0


class HeldLock:
    """A fresh device.lock made by this (other) process, removed on release."""

    def __init__(self, session):
        d = signin_dir(session)
        d.mkdir(parents=True, exist_ok=True)
        self.path = d / "device.lock"
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        os.write(fd, f"{os.getpid()}\n".encode())
        os.close(fd)

    def release(self):
        self.path.unlink(missing_ok=True)


def _attributes(t) -> list[str]:
    return ["service", t.settings["keyring_service"], "username", "shared", "target", "default"]


def store_record(t, session, user_id=USER, refresh=OLD_REFRESH, updated_at=1000, text=None):
    """Puts the shared record (or any `text`) into the session's keyring, as another program of the
    ecosystem would."""
    if text is None:
        text = json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh, "updated_at": updated_at},
                          separators=(",", ":"))
    subprocess.run(["secret-tool", "store", "--label=shared sign-in", *_attributes(t)], input=text.encode(),
                   env=session.tool_env(), check=True, capture_output=True)


def load_record(t, session):
    """The shared record as JSON, or None when the keyring holds none."""
    proc = subprocess.run(["secret-tool", "lookup", *_attributes(t)], env=session.tool_env(), capture_output=True)
    if proc.returncode != 0 or not proc.stdout:
        return None
    return json.loads(proc.stdout.decode())


def clear_record(t, session):
    subprocess.run(["secret-tool", "clear", *_attributes(t)], env=session.tool_env(), capture_output=True)


def no_reply(_req):
    """A reply that never comes: the connection is dropped."""
    raise ConnectionAbortedError("dropped by the test")


def api(t, path, reply):
    """Scripts one sign-in call: a (status, body) pair, a Response, or a callable."""
    if isinstance(reply, tuple):
        status, body = reply
        reply = Response(status, body if body is not None else "", "application/json")
    t.server.route(path, reply, host=t.hosts["app"], method="POST")


def serve_hand_off(t):
    """The service's hand-off page: redeems the ticket (not checked here) and sends the view to
    `next` on the same origin."""
    def hand_off(req):
        nxt = (req.query.get("next") or ["/"])[0]
        return Response(302, b"", "text/plain", {"Location": nxt})
    t.server.route("/api/sso/session", hand_off, host=t.hosts["app"], method="GET")


def service_requests(t, path):
    return [r for r in t.server.requests if r.path == path and r.method == "POST"]


def signin_lines(prog) -> list[str]:
    return [line for line in prog.stderr().splitlines() if line.startswith(LOG)]


def wait_line(prog, text, timeout=60) -> list[str]:
    """Waits for the sign-in log line `text` (without the prefix) and gives all sign-in lines."""
    wait_until(lambda: LOG + text in signin_lines(prog), timeout, what=f"log line {text!r}")
    return signin_lines(prog)


def assert_no_secrets(t):
    """No token, ticket or refresh token in any program's output, whatever the outcome."""
    for prog in t.programs():
        for name, text in (("stderr", prog.stderr()), ("stdout", prog.stdout())):
            for secret in SECRETS:
                assert secret not in text, f"a secret reached {name} of {prog.args}"
    for log in t.artifact_dir.glob("*"):
        if log.is_file() and log.suffix in (".stderr", ".stdout", ".log"):
            text = log.read_text(errors="replace")
            for secret in SECRETS:
                if secret in text:
                    raise HarnessError(f"a secret reached {log.name}")
