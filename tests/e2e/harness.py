"""End-to-end harness: the real program in a real WebKitGTK window, against a local stand-in of
the ecosystem's host, inside a private mount, network and pid namespace.

Python 3 standard library only; run with /usr/bin/python3. Test files are run by run.py, which
enters the namespace, prepares it once per file and calls every ``test_*(t)`` function with a
fresh ``TestContext``.

The namespace (prepared by ``prepare_namespace``, once per test file):
  * lo is up with 127.0.0.1 and 127.0.0.2/32, and an ``unreachable default`` route plus a
    ``default dev lo`` route of higher metric, so ``navigator.onLine`` is true while every
    outside address fails at once;
  * /etc/hosts maps ``HOSTS`` (the application host, the second host, the maker's domain, a
    deeper subdomain of it and a foreign host) to 127.0.0.1; /etc/resolv.conf names 127.0.0.1;
  * /etc/ssl/certs/ca-certificates.crt is the system bundle plus a test CA made with openssl and
    cached in the work directory; the server certificate names every host of ``HOSTS``;
  * /tmp is a private tmpfs (Xvfb would otherwise take over another namespace's display, as it
    cannot see that display's process), with the paths the run needs (also a work directory
    under /tmp) bound back in.
The product gets no test switch: it sees an ordinary desktop whose DNS and CA say so.

API (``t`` is the ``TestContext`` given to each test):
  t.settings            the build settings (Settings.cmake) as a dict: app_host, panel_url, ...
  t.hosts               dict of the stand-in's host names: app, second, maker, deep, foreign
  t.server              the ``StandIn`` HTTPS (443, 8443) and HTTP (80) server, reset per test
  t.session(keyring=False, display=True) -> Session   a new private desktop session
  t.launch(args=(), env=None, lang=None, keyring=False, program=None, extra_env=None) -> Program
                        launch in the test's default session (created on first use); ``env``
                        replaces the session's environment, ``extra_env`` adds to it
  t.artifact(name)      a path under this test's artifact directory (kept after the run)
  t.skip(reason)        end the test as skipped
  t.panel_url, t.panel_path   the built-in panel address and its path
  t.program             path of the program under test (None when not given)
  t.minimal             path of the minimal WebKitGTK program (None when not given)

  StandIn:
    route(path, reply, host=None, method=None)   reply: Response, str (HTML), dict/list (JSON),
        a callable(Request) -> Response or a list of those (served in order, the last repeats).
        path "/x/*" matches a prefix; host matches the Host header without port, any case.
        A later route wins over an earlier one. Unrouted paths get 404.
    page(path, html, host=None)                  shorthand for an HTML route
    api(path, status=200, body=None, delay=0, host=None, method="POST")   a scripted reply
    requests (list of Request), wait_request(match=None, path=None, host=None, timeout=)
    reports, wait_report(kind=None, match=None, timeout=) -> dict   pages POST JSON to
        /__report on any host and port (CORS open); the dict gets "_host", "_port", "_time".
    url(path, host=None, scheme="https", port=None)
  Response(status=200, body=b"", content_type=None, headers=None, delay=0, piece=0, piece_delay=0,
           length=True)   the body is written in pieces of ``piece`` bytes (0: at once) with
        ``piece_delay`` seconds between them; ``length=False`` sends it chunked, without
        Content-Length; every reply is sent with Cache-Control: no-store unless its headers name
        a Cache-Control of their own
  Request: method, scheme, host, port, path, query (dict of lists), target, headers, body, json(),
           time (monotonic)

  Session: home, runtime_dir, tmpdir, bin_dir, display, bus_address, env(...),
    launch(...), add_stub(name, exit_code=0, stdout="", stderr="", script=None), stub_calls(name),
    start_keyring(), stop_keyring(), secret_lookup(**attributes), close()
  Program: pid, args, env, wait_window(timeout) -> Window, windows(), wait_exit(timeout) -> code,
    stop(timeout) -> code, running(), stdout(), stderr(), wait_stderr(text, timeout),
    descendants(), pss_kib()
  Window: id, title(), geometry() -> (x, y, w, h), size(), min_size(), resize(w, h),
    icons() -> [(w, h, ARGB pixels)], click(x, y), close(), screenshot(path)

  Page helpers: probe_page(kind, body="", script="") gives an HTML page that reports, on load,
  what its top frame sees (href, __TQ_PANEL_URL, __TQ_BOOT_LANG, __WEBSHELL__ ...) as report
  ``kind``; PROBE_JS defines tqReport(kind, data) and the permission probes tqGeolocation(),
  tqCamera(), tqNotification() (each a promise of a plain object; tqNotification needs a user
  activation: call it from tqOnClick(fn) and click the window with Window.click).

  Every wait polls for an event and gives up after $TQ_E2E_TIMEOUT seconds (60 unless set):
  generous, as files run in parallel under CTest and a loaded machine is slow, yet free when
  the event comes. Window.close() sends WM_DELETE_WINDOW, as a window manager does for the
  user. Program.spawn_time is the monotonic time of the spawn (Request.time and a report's
  "_time" are on the same clock).
"""

from __future__ import annotations

import fcntl
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

PYTHON = "/usr/bin/python3"
SYSTEM_CA_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
DEFAULT_TIMEOUT = float(os.environ.get("TQ_E2E_TIMEOUT", "60"))
HTTPS_PORTS = (443, 8443)
HTTP_PORTS = (80,)
FOREIGN_HOST = "foreign.example"

# Variables of the machine that must not reach the program: these three make curl, but not
# WebKit or the libcurl API, trust another bundle, and the tests should see a user's desktop.
UNSET_FOR_PROGRAM = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")
# Variables passed through to the program when the run has them (sanitizer builds; G_SLICE makes
# GLib allocate each object with malloc, where the leak check sees it).
PASS_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH", "G_SLICE")


class Skip(Exception):
    """Raised by ``t.skip``; the runner counts the test as skipped."""


class HarnessError(AssertionError):
    """A wait that timed out or a helper that could not do its job; fails the test."""


def load_settings(path: str | os.PathLike) -> dict:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def stand_in_hosts(settings: dict) -> dict:
    maker = settings["maker_domain"]
    return {
        "app": settings["app_host"],
        "second": settings["second_host"],
        "maker": maker,
        "deep": f"deep.sub.{maker}",
        "foreign": FOREIGN_HOST,
    }


def run_quiet(argv, **kwargs) -> subprocess.CompletedProcess:
    """Runs a helper command, failing with its output when it fails."""
    proc = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if proc.returncode != 0:
        raise HarnessError(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.strip() or proc.stdout.strip()}")
    return proc


def wait_until(predicate, timeout: float, interval: float = 0.05, what: str = "condition"):
    """Polls ``predicate`` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Test CA and server certificate

def ensure_pki(pki_dir: Path, names: list[str]) -> dict:
    """Makes (once, cached) a test CA and a server certificate for ``names``, and writes the CA
    bundle (system bundle plus the test CA). Safe to call from parallel runs."""
    pki_dir.mkdir(parents=True, exist_ok=True)
    files = {k: pki_dir / v for k, v in {
        "ca_key": "ca.key", "ca_cert": "ca.crt", "key": "server.key", "cert": "server.crt",
        "bundle": "ca-bundle.crt"}.items()}
    stamp = pki_dir / "names.txt"
    wanted = "\n".join(sorted(names)) + "\n"
    with open(pki_dir / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        fresh = all(files[k].exists() for k in ("ca_key", "ca_cert", "key", "cert")) and \
            stamp.exists() and stamp.read_text() == wanted and \
            subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in", str(files["cert"])],
                           capture_output=True).returncode == 0
        if not fresh:
            ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
            run_quiet(["openssl", "req", "-x509", *ec, "-keyout", str(files["ca_key"]),
                       "-out", str(files["ca_cert"]), "-days", "3650", "-subj", "/CN=tq e2e test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
            csr = pki_dir / "server.csr"
            run_quiet(["openssl", "req", *ec, "-keyout", str(files["key"]), "-out", str(csr),
                       "-subj", f"/CN={names[0]}"])
            ext = pki_dir / "server.ext"
            sans = ",".join([f"DNS:{n}" for n in names] + ["IP:127.0.0.1"])
            ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                           "keyUsage=critical,digitalSignature,keyEncipherment\n"
                           "extendedKeyUsage=serverAuth\n")
            run_quiet(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(files["ca_cert"]),
                       "-CAkey", str(files["ca_key"]), "-CAcreateserial", "-out", str(files["cert"]),
                       "-days", "397", "-extfile", str(ext)])
            stamp.write_text(wanted)
        # The bundle is rebuilt each run so that it follows the system's, and replaced by rename
        # so that a parallel run's bind mount keeps its own copy.
        system = SYSTEM_CA_BUNDLE.read_bytes() if SYSTEM_CA_BUNDLE.exists() else b""
        tmp = files["bundle"].with_suffix(f".{os.getpid()}.tmp")
        tmp.write_bytes(system.rstrip(b"\n") + b"\n" + files["ca_cert"].read_bytes())
        os.replace(tmp, files["bundle"])
    return files


# ---------------------------------------------------------------------------------------------
# Namespace

def namespace_command(argv: list[str]) -> list[str]:
    """The unshare command line that runs ``argv`` in a private mount, network and pid
    namespace (with a user namespace when not root). PID 1 dies with unshare."""
    base = ["unshare"]
    if os.geteuid() != 0:
        base += ["--user", "--map-root-user"]
    return base + ["--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", *argv]


INSIDE_MARK = "TQ_E2E_INSIDE"


def enter_namespace(script: str, argv: list[str]):
    """Re-runs ``script`` with ``argv`` inside a new namespace unless this process already is
    inside one (then it returns). Outside, it does not return."""
    if os.environ.get(INSIDE_MARK) == "1":
        return
    os.environ[INSIDE_MARK] = "1"
    cmd = namespace_command([PYTHON, str(Path(script).resolve()), *argv])
    os.execvp(cmd[0], cmd)


def run_as_init(child_main) -> int:
    """Runs ``child_main`` in a child process while this process, PID 1 of the namespace,
    reaps orphans. Keeping the tests off PID 1 also keeps the program's parent an ordinary
    process (pkexec refuses a caller whose parent is PID 1)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = child_main()
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code if isinstance(code, int) else 1)

    def forward(signum, _frame):
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    while True:
        try:
            reaped, status = os.waitpid(-1, 0)
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if reaped == pid:
            return os.waitstatus_to_exitcode(status) if status else 0


def run_tool(tool: str, script: str, argv: list[str], body, executables=(), work_dir=None) -> int:
    """The main of a program that runs in the namespace (a benchmark, the demo): checks that
    ``executables`` are built, makes ``work_dir``, enters the namespace and runs ``body`` there."""
    for path in executables:
        if not os.access(path, os.X_OK):
            print(f"{tool}: {path} is not built", file=sys.stderr)
            return 1
    if work_dir:
        Path(work_dir).mkdir(parents=True, exist_ok=True)
    enter_namespace(script, argv)
    return run_as_init(body)


def report_failure(tool: str, error: Exception, programs, tail: int = 2000) -> int:
    """Prints why a run failed and the end of each program's standard error; gives 1."""
    print(f"{tool}: {error}", file=sys.stderr)
    for prog in programs:
        print(prog.stderr()[-tail:], file=sys.stderr)
    return 1


def _bind(source: str | Path, target: str | Path):
    run_quiet(["mount", "--bind", str(source), str(target)])


def prepare_namespace(settings: dict, work_dir: Path, keep_paths: list[str], pki: dict,
                      keep_x11: bool = False):
    """Network, hosts, DNS, CA bundle and a private /tmp. Must run inside the namespace."""
    run_quiet(["ip", "link", "set", "lo", "up"])
    run_quiet(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"])
    run_quiet(["ip", "route", "add", "unreachable", "default", "metric", "100"])
    run_quiet(["ip", "route", "add", "default", "dev", "lo", "metric", "200"])
    run_quiet(["mount", "--make-rprivate", "/"])

    etc_dir = work_dir / "etc"
    etc_dir.mkdir(parents=True, exist_ok=True)
    hosts_file = etc_dir / f"hosts.{os.getpid()}"
    names = " ".join(stand_in_hosts(settings).values())
    hosts_file.write_text(f"127.0.0.1\tlocalhost {names}\n::1\tlocalhost ip6-localhost\n")
    _bind(hosts_file, "/etc/hosts")
    resolv = etc_dir / f"resolv.conf.{os.getpid()}"
    resolv.write_text("nameserver 127.0.0.1\n")
    if Path("/etc/resolv.conf").exists():
        _bind(resolv, "/etc/resolv.conf")
    _bind(pki["bundle"], SYSTEM_CA_BUNDLE)

    # A private /tmp, built aside and moved into place, so that the paths the run needs (the
    # program, the build tree, an X11 socket directory) can be bound in from the old /tmp even
    # when the work directory itself lies under /tmp.
    fresh = work_dir / "newtmp"
    fresh.mkdir(parents=True, exist_ok=True)
    run_quiet(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", str(fresh)])
    tops = set()
    for p in keep_paths:
        parts = Path(os.path.abspath(p)).parts
        if len(parts) > 2 and parts[1] == "tmp":
            tops.add(parts[2])
    if keep_x11:
        tops.add(".X11-unix")
    for top in sorted(tops):
        src = Path("/tmp") / top
        if not src.exists():
            continue
        dst = fresh / top
        if src.is_dir():
            dst.mkdir(exist_ok=True)
        else:
            dst.touch()
        _bind(src, dst)
    # -n: in a user namespace mount(8) cannot record the move in its utab and would report
    # the move, which succeeded, as failed.
    run_quiet(["mount", "-n", "--move", str(fresh), "/tmp"])


# ---------------------------------------------------------------------------------------------
# The stand-in host

class Response:
    def __init__(self, status: int = 200, body=b"", content_type: str | None = None,
                 headers: dict | None = None, delay: float = 0, piece: int = 0, piece_delay: float = 0,
                 length: bool = True):
        if isinstance(body, (dict, list)) or body is None and content_type == "application/json":
            body = json.dumps(body).encode()
            content_type = content_type or "application/json"
        elif isinstance(body, str):
            body = body.encode()
        self.status = status
        self.body = body or b""
        self.content_type = content_type or "text/html; charset=utf-8"
        self.headers = dict(headers or {})
        self.delay = delay
        self.piece = piece
        self.piece_delay = piece_delay
        self.length = length


class Request:
    def __init__(self, method, scheme, host, port, target, headers, body):
        self.method = method
        self.scheme = scheme
        self.host = host
        self.port = port
        self.target = target
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        self.raw_query = split.query
        self.headers = headers
        self.body = body
        self.time = time.monotonic()

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            return None

    def __repr__(self):
        return f"<{self.method} {self.scheme}://{self.host}:{self.port}{self.target}>"


class _Route:
    def __init__(self, path, reply, host, method):
        self.path = path
        self.host = host.lower() if host else None
        self.method = method.upper() if method else None
        self.replies = list(reply) if isinstance(reply, list) else [reply]
        self.served = 0

    def matches(self, req: Request) -> bool:
        if self.host and self.host != req.host:
            return False
        if self.method and self.method != req.method:
            return False
        if self.path.endswith("*"):
            return req.path.startswith(self.path[:-1])
        return req.path == self.path

    def next_reply(self):
        reply = self.replies[min(self.served, len(self.replies) - 1)]
        self.served += 1
        return reply


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tq-stand-in"

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            # The handshake runs here, on the request's own thread, so a client that stalls it
            # cannot hold up the listener.
            self.connection.settimeout(10)
            self.connection.do_handshake()
            self.connection.settimeout(None)

    def log_message(self, *_args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            host = host.split("]")[0] + "]"
        else:
            host = host.split(":")[0]
        req = Request(self.command, self.server.scheme, host, self.server.server_port, self.path,
                      {k.lower(): v for k, v in self.headers.items()}, body)
        resp = self.server.stand_in._respond(req)
        if resp.delay:
            time.sleep(resp.delay)
        self.send_response(resp.status)
        self.send_header("Content-Type", resp.content_type)
        if resp.length:
            self.send_header("Content-Length", str(len(resp.body)))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        if not any(k.lower() == "cache-control" for k in resp.headers):
            self.send_header("Cache-Control", "no-store")
        for k, v in resp.headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self._write_body(resp)

    def _write_body(self, resp: Response):
        body = resp.body
        step = resp.piece or len(body) or 1
        for at in range(0, len(body), step):
            piece = body[at:at + step]
            self.wfile.write(piece if resp.length else b"%x\r\n%s\r\n" % (len(piece), piece))
            if resp.piece_delay and at + step < len(body):
                time.sleep(resp.piece_delay)
        if not resp.length:
            self.wfile.write(b"0\r\n\r\n")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = _serve


class _Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, stand_in, tls_context=None):
        self.stand_in = stand_in
        self.tls_context = tls_context
        self.scheme = "https" if tls_context else "http"
        super().__init__(("0.0.0.0", port), _Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # As a real web server does: a reply's header and body writes go out at once, rather than
        # the second waiting on the client's delayed acknowledgement of the first (Nagle).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls_context:
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # A client that drops a connection (a page navigating away) is not a harness fault.
        pass


class StandIn:
    """The ecosystem's host, served locally for every host name of the namespace."""

    def __init__(self, hosts: dict, cert: Path, key: Path, https_ports=HTTPS_PORTS, http_ports=HTTP_PORTS):
        self.hosts = hosts
        self._lock = threading.Condition()
        self.routes: list[_Route] = []
        self.requests: list[Request] = []
        self.reports: list[dict] = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(cert), str(key))
        self._listeners = [_Listener(p, self, ctx) for p in https_ports] + \
                          [_Listener(p, self) for p in http_ports]
        for listener in self._listeners:
            threading.Thread(target=listener.serve_forever, daemon=True).start()

    def close(self):
        for listener in self._listeners:
            listener.shutdown()
            listener.server_close()

    def reset(self):
        with self._lock:
            self.routes.clear()
            self.requests.clear()
            self.reports.clear()

    # Routing -----------------------------------------------------------------------------
    def route(self, path: str, reply, host: str | None = None, method: str | None = None):
        with self._lock:
            self.routes.append(_Route(path, reply, host, method))

    def page(self, path: str, html: str, host: str | None = None):
        self.route(path, Response(200, html), host=host, method="GET")

    def api(self, path: str, status: int = 200, body=None, delay: float = 0, host: str | None = None,
            method: str = "POST"):
        self.route(path, Response(status, body if body is not None else {}, "application/json", delay=delay),
                   host=host, method=method)

    def url(self, path: str = "/", host: str | None = None, scheme: str = "https", port: int | None = None) -> str:
        netloc = host or self.hosts["app"]
        if port:
            netloc += f":{port}"
        return f"{scheme}://{netloc}{path}"

    def _respond(self, req: Request) -> Response:
        if req.path == "/__report":
            return self._report(req)
        with self._lock:
            self.requests.append(req)
            self._lock.notify_all()
            route = next((r for r in reversed(self.routes) if r.matches(req)), None)
            reply = route.next_reply() if route else None
        if reply is None:
            return Response(404, "not found", "text/plain")
        if callable(reply) and not isinstance(reply, Response):
            reply = reply(req)
        if isinstance(reply, Response):
            return reply
        if isinstance(reply, (dict, list)):
            return Response(200, reply, "application/json")
        return Response(200, str(reply))

    def _report(self, req: Request) -> Response:
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "GET, POST"}
        if req.method == "OPTIONS":
            return Response(204, b"", "text/plain", cors)
        data = req.json()
        if req.method == "GET" and "json" in req.query:
            data = json.loads(req.query["json"][0])
        if not isinstance(data, dict):
            data = {"kind": None, "value": data}
        data.update({"_host": req.host, "_port": req.port, "_time": req.time})
        with self._lock:
            self.reports.append(data)
            self._lock.notify_all()
        return Response(204, b"", "text/plain", cors)

    # Waiting ------------------------------------------------------------------------------
    def _wait(self, items: list, match, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for item in items:
                    if match(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out after {timeout:.1f}s waiting for {what}; "
                                       f"requests: {self.requests!r}; reports: {self.reports!r}")
                self._lock.wait(left)

    def wait_report(self, kind: str | None = None, match=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        def ok(r):
            return (kind is None or r.get("kind") == kind) and (match is None or match(r))
        return self._wait(self.reports, ok, timeout, f"report {kind or ''}".strip())

    def wait_request(self, match=None, path: str | None = None, host: str | None = None,
                     timeout: float = DEFAULT_TIMEOUT) -> Request:
        def ok(r):
            return (path is None or r.path == path) and (host is None or r.host == host.lower()) \
                and (match is None or match(r))
        return self._wait(self.requests, ok, timeout, f"request {host or ''}{path or ''}")


# ---------------------------------------------------------------------------------------------
# Pages

PROBE_JS = r"""
(function () {
  var ws = window.__WEBSHELL__;
  window.tqSeen = {
    href: location.href,
    top: window === window.top,
    panelUrlDefined: '__TQ_PANEL_URL' in window,
    panelUrl: typeof window.__TQ_PANEL_URL === 'string' ? window.__TQ_PANEL_URL : null,
    bootLangDefined: '__TQ_BOOT_LANG' in window,
    bootLang: typeof window.__TQ_BOOT_LANG === 'string' ? window.__TQ_BOOT_LANG : null,
    webshell: typeof ws === 'object' && ws !== null,
    invoke: !!(ws && ws.core && typeof ws.core.invoke === 'function'),
    onLine: navigator.onLine,
    title: document.title
  };
  window.tqReport = function (kind, data) {
    var body = JSON.stringify(Object.assign({kind: kind, href: location.href}, data || {}));
    return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                               body: body, keepalive: true}).catch(function () {});
  };
  // Calls a native command; settles (never rejects) to {ok: true, value} or {ok: false, error}.
  window.tqCall = function (name, args) {
    return ws.core.invoke(name, args).then(function (value) { return {ok: true, value: value}; },
                                           function (error) { return {ok: false, error: String(error)}; });
  };
  // `size` bytes: the UTF-8 of `head`, '#' up to the last byte and a newline (padded_script()).
  window.tqPadded = function (head, size) {
    var bytes = new Uint8Array(size);
    bytes.fill(0x23);
    bytes.set(new TextEncoder().encode(head), 0);
    bytes[size - 1] = 0x0a;
    return bytes;
  };
  window.addEventListener('error', function (e) {
    tqReport('error', {message: String(e.message), source: String(e.filename), line: e.lineno});
  });
  window.tqGeolocation = function () {
    return new Promise(function (resolve) {
      if (!navigator.geolocation) return resolve({result: 'unsupported'});
      navigator.geolocation.getCurrentPosition(
        function () { resolve({result: 'position'}); },
        function (e) { resolve({result: 'error', code: e.code, message: String(e.message)}); },
        {timeout: 8000, maximumAge: 0});
    });
  };
  window.tqCamera = function () {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia)
      return Promise.resolve({result: 'unsupported'});
    return navigator.mediaDevices.getUserMedia({video: true}).then(function (s) {
      s.getTracks().forEach(function (track) { track.stop(); });
      return {result: 'stream'};
    }, function (e) { return {result: 'error', name: String(e.name), message: String(e.message)}; });
  };
  // Runs fn on the first click anywhere in the document: the user activation that
  // Notification.requestPermission needs (without one WebKit denies at once). Tests click
  // with Window.click.
  window.tqOnClick = function (fn) {
    document.addEventListener('click', fn, {once: true});
  };
  window.tqNotification = function () {
    if (typeof Notification === 'undefined') return Promise.resolve({result: 'unsupported'});
    return Promise.resolve(Notification.requestPermission()).then(function (p) {
      return {result: String(p)};
    }, function (e) { return {result: 'error', name: String(e.name)}; });
  };
})();
"""


def padded_script(head: str, size: int) -> bytes:
    """The bytes that tqPadded(head, size) builds in a probe page."""
    data = head.encode()
    return data + b"#" * (size - len(data) - 1) + b"\n"


def probe_page(kind: str = "boot", body: str = "", script: str = "", title: str = "probe") -> str:
    """An HTML page whose first script records what the document sees before any other script
    runs, then reports it as ``kind`` on load; ``script`` runs after that (tqReport, tqSeen, tqCall,
    tqPadded and the permission probes are defined)."""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>
<script>{PROBE_JS}</script>
<script>
window.addEventListener('load', function () {{ tqReport({json.dumps(kind)}, tqSeen); }});
{script}
</script></head>
<body>{body}</body></html>
"""


# ---------------------------------------------------------------------------------------------
# Processes

def _ppid_map() -> dict[int, int]:
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
            parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
    return parents


def descendants(pid: int) -> list[int]:
    parents = _ppid_map()
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        children = [p for p, pp in parents.items() if pp == current]
        found += children
        frontier += children
    return found


def pss_kib(pids) -> int:
    """Sum of Pss over ``pids`` from /proc/<pid>/smaps_rollup (processes that ended count 0)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def _xprop_string(value: str) -> str:
    """Decodes xprop's quoted form of a text property: octal escapes stand for the bytes of
    UTF-8 text that xprop would not print as they are."""
    if not (value.startswith('"') and value.endswith('"')):
        return value
    out, i, body = bytearray(), 0, value[1:-1]
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            octal = body[i + 1:i + 4]
            if len(octal) == 3 and all(ch in "01234567" for ch in octal):
                out.append(int(octal, 8))
                i += 4
                continue
            out += {"n": b"\n", "t": b"\t"}.get(body[i + 1], body[i + 1].encode())
            i += 2
            continue
        out += c.encode()
        i += 1
    return out.decode("utf-8", errors="replace")


# Sends WM_DELETE_WINDOW to a window, as a window manager does when the user closes it. Run as
# a child process: Xlib's default error handler ends the process it runs in.
_CLOSE_WINDOW_PY = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
ev = ClientMessage(type=33, window=int(sys.argv[1], 0), format=32,
                   message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0))
ev.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, ev.window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
"""


class Window:
    """A top-level X window of a program, read through xdotool, xwininfo and xprop."""

    def __init__(self, session: "Session", window_id: str):
        self.session = session
        self.id = window_id

    def _x(self, argv) -> str:
        return run_quiet(argv, env=self.session.tool_env()).stdout

    def title(self) -> str:
        out = self._x(["xprop", "-id", self.id, "-notype", "_NET_WM_NAME"])
        if "=" not in out:
            out = self._x(["xprop", "-id", self.id, "-notype", "WM_NAME"])
        if "=" not in out:
            return ""
        return _xprop_string(out.split("=", 1)[1].strip())

    def geometry(self) -> tuple[int, int, int, int]:
        out = self._x(["xwininfo", "-id", self.id])
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                fields[k.strip()] = v.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def size(self) -> tuple[int, int]:
        return self.geometry()[2:]

    def min_size(self) -> tuple[int, int] | None:
        """The minimum size the program asks the window manager for (WM_NORMAL_HINTS)."""
        out = self._x(["xprop", "-id", self.id, "WM_NORMAL_HINTS"])
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("program specified minimum size:"):
                w, _, h = line.split(":", 1)[1].split()
                return int(w), int(h)
        return None

    def icons(self) -> list[tuple[int, int, list[int]]]:
        """The window's icons (_NET_WM_ICON) as (width, height, ARGB pixels row by row)."""
        out = self._x(["xprop", "-id", self.id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"])
        if "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        icons = []
        while len(values) >= 2:
            w, h = values[0], values[1]
            icons.append((w, h, values[2:2 + w * h]))
            values = values[2 + w * h:]
        return icons

    def resize(self, width: int, height: int, timeout: float = 15) -> tuple[int, int]:
        self._x(["xdotool", "windowsize", self.id, str(width), str(height)])
        try:
            return wait_until(lambda: self.size() if self.size() == (width, height) else None,
                              timeout, what=f"window {self.id} at {width}x{height}")
        except HarnessError:
            return self.size()

    def click(self, x: int, y: int, button: int = 1):
        """A real pointer click at (x, y) inside the window: what a page's user-gesture checks
        accept."""
        self._x(["xdotool", "mousemove", "--window", self.id, str(x), str(y), "click", str(button)])

    def close(self):
        """Asks the window to close (WM_DELETE_WINDOW), as the user does from its title bar."""
        self._x([PYTHON, "-c", _CLOSE_WINDOW_PY, self.id])

    def screenshot(self, path: str | os.PathLike) -> Path:
        self._x(["import", "-window", self.id, str(path)])
        return Path(path)


class Program:
    """One run of a program in a session; stdout and stderr go to files in the artifacts."""

    def __init__(self, session: "Session", argv: list[str], env: dict, name: str):
        self.session = session
        self.args = argv
        self.env = env
        self._out_path = session.artifacts / f"{name}.stdout"
        self._err_path = session.artifacts / f"{name}.stderr"
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.spawn_time = time.monotonic()
            self.proc = subprocess.Popen(argv, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                         cwd=session.home, start_new_session=True)
        self.pid = self.proc.pid
        self.returncode = None

    def stdout(self) -> str:
        return self._out_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self._err_path.read_text(errors="replace")

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_stderr(self, text: str, timeout: float = DEFAULT_TIMEOUT) -> str:
        return wait_until(lambda: text in self.stderr() and self.stderr(), timeout,
                          what=f"{text!r} on standard error")

    def wait_exit(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            self.returncode = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"program {self.pid} still running after {timeout:.1f}s") from None
        return self.returncode

    def descendants(self) -> list[int]:
        return descendants(self.pid)

    def pss_kib(self) -> int:
        return pss_kib([self.pid, *self.descendants()])

    def windows(self) -> list[Window]:
        # xdotool walks the window tree and gives up with an X error (and no list) when a window
        # goes away during the walk, as one does while the program closes it: walk again.
        for _ in range(50):
            proc = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                                  capture_output=True, text=True, env=self.session.tool_env())
            if "X Error" not in proc.stderr:
                break
            time.sleep(0.02)
        else:
            raise HarnessError(f"xdotool cannot list the windows: {proc.stderr.strip()}")
        return [Window(self.session, w) for w in proc.stdout.split()]

    def wait_window(self, timeout: float = DEFAULT_TIMEOUT, title: str | None = None) -> Window:
        """The program's first visible top-level window (with ``title`` when given)."""
        def find():
            if not self.running():
                raise HarnessError(f"program ended with {self.proc.returncode} before showing a window; "
                                   f"stderr: {self.stderr()[-2000:]}")
            for w in self.windows():
                if title is None or w.title() == title:
                    return w
            return None
        return wait_until(find, timeout, 0.1, "the program's window")

    def stop(self, timeout: float = 5) -> int:
        """Ends the program and every process it started; gives its exit code."""
        kids = self.descendants()
        if self.running():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        for pid in kids + self.descendants():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.returncode = self.proc.returncode
        return self.returncode


# ---------------------------------------------------------------------------------------------
# Sessions

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

STUB_TEMPLATE = """#!/usr/bin/python3
# A stand-in written by the e2e harness: records its call, then answers as scripted.
import json, os, sys
with open({calls!r}, "a") as f:
    f.write(json.dumps({{"argv": sys.argv, "cwd": os.getcwd(),
                         "env": dict(os.environ)}}) + "\\n")
{script}
sys.stdout.write({stdout!r})
sys.stderr.write({stderr!r})
sys.exit({exit_code})
"""


class Session:
    """A private desktop session: HOME, XDG_RUNTIME_DIR, TMPDIR, stand-ins on PATH, an Xvfb
    display (or the desktop's own with ``display="host"``), a D-Bus session bus that activates
    nothing and, on request, gnome-keyring's Secret Service on it."""

    _count = 0

    def __init__(self, ctx: "TestContext", keyring: bool = False, display: bool | str = True):
        Session._count += 1
        self.ctx = ctx
        self.name = f"s{Session._count}"
        self.root = Path("/tmp") / f"tq-e2e-{os.getpid()}-{self.name}"
        self.home = self.root / "home"
        self.runtime_dir = self.root / "runtime"
        self.tmpdir = self.root / "tmp"
        self.bin_dir = self.root / "bin"
        for d in (self.home, self.runtime_dir, self.tmpdir, self.bin_dir):
            d.mkdir(parents=True, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.artifacts = ctx.artifact_dir
        self._procs: list[subprocess.Popen] = []
        self._programs: list[Program] = []
        self._keyring: subprocess.Popen | None = None
        self.display = None
        self._xauthority = None
        if display == "host":
            self.display = os.environ.get("DISPLAY")
            self._xauthority = os.environ.get("XAUTHORITY")
        elif display:
            self._start_xvfb()
        self._start_bus()
        if keyring:
            self.start_keyring()

    def _start_xvfb(self, attempts: int = 3):
        # On a loaded machine Xvfb's keymap compiler now and then fails and takes the server down
        # before it reports a display; a fresh server gets past it.
        for attempt in range(1, attempts + 1):
            try:
                return self._start_xvfb_once(attempt)
            except HarnessError:
                if attempt == attempts:
                    raise

    def _start_xvfb_once(self, attempt: int):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL,
                                stderr=open(self.artifacts / f"{self.name}-xvfb-{attempt}.log", "wb"))
        os.close(write_fd)
        self._procs.append(proc)
        # Xvfb writes the number and then a newline as two writes, once it accepts clients; the
        # pipe must stay open until the newline, or Xvfb dies of the failed second write.
        data, deadline = b"", time.monotonic() + 30
        try:
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_fd], [], [], max(left, 0))
                chunk = os.read(read_fd, 64) if ready else b""
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(read_fd)
        number = data.decode().strip()
        if not data.endswith(b"\n") or not number.isdigit():
            proc.kill()
            proc.wait()
            raise HarnessError(f"Xvfb did not report a display (got {data!r}, exit {proc.poll()})")
        self.display = f":{number}"

    def _start_bus(self):
        config = self.root / "session.conf"
        socket_path = self.runtime_dir / "bus"
        config.write_text(DBUS_CONFIG.format(socket=socket_path))
        proc = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--nopidfile"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(proc)
        self.bus_address = f"unix:path={socket_path}"
        wait_until(socket_path.exists, 10, what="the session bus")

    def _name_has_owner(self, name: str) -> bool:
        proc = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                              capture_output=True, text=True, env=self.tool_env())
        return "boolean true" in proc.stdout

    def start_keyring(self, password: str = "test-password"):
        """gnome-keyring's Secret Service on this session's bus, its keyrings in the private HOME;
        the login collection exists, is unlocked and is the default."""
        if self._keyring and self._keyring.poll() is None:
            return
        self._keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=open(self.artifacts / f"{self.name}-keyring.log", "ab"), env=self.tool_env())
        self._keyring.stdin.write(password.encode())
        self._keyring.stdin.close()
        wait_until(lambda: self._name_has_owner("org.freedesktop.secrets"), 15, 0.1, "the Secret Service")

    def stop_keyring(self):
        if self._keyring and self._keyring.poll() is None:
            self._keyring.terminate()
            self._keyring.wait(5)
            wait_until(lambda: not self._name_has_owner("org.freedesktop.secrets"), 5, what="keyring exit")
        self._keyring = None

    def secret_lookup(self, **attributes) -> str | None:
        """The secret of the item with these attributes, or None (through secret-tool)."""
        argv = ["secret-tool", "lookup"]
        for k, v in attributes.items():
            argv += [k, v]
        proc = subprocess.run(argv, capture_output=True, env=self.tool_env())
        return proc.stdout.decode() if proc.returncode == 0 else None

    def tool_env(self) -> dict:
        """Environment for the harness's own helpers (xdotool, xprop, dbus-send, secret-tool)."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(self.home),
               "XDG_RUNTIME_DIR": str(self.runtime_dir), "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
               "LC_ALL": "C.UTF-8"}
        if self.display:
            env["DISPLAY"] = self.display
        if self._xauthority:
            env["XAUTHORITY"] = self._xauthority
        return env

    def env(self, lang: str | None = None, extra: dict | None = None, unset=()) -> dict:
        """The program's environment: a clean desktop session. ``lang`` sets LANG; ``extra``
        adds or overrides variables; ``unset`` removes some (e.g. to test a missing HOME)."""
        env = {
            "PATH": f"{self.bin_dir}:/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
            "HOME": str(self.home),
            "USER": "tester",
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "TMPDIR": str(self.tmpdir),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "GSETTINGS_BACKEND": "memory",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self._xauthority:
            env["XAUTHORITY"] = self._xauthority
        for name in PASS_THROUGH:
            if name in os.environ:
                env[name] = os.environ[name]
        if lang is not None:
            env["LANG"] = lang
        env.update(extra or {})
        for name in (*unset, *UNSET_FOR_PROGRAM):
            env.pop(name, None)
        return env

    def launch(self, args=(), env: dict | None = None, lang: str | None = None,
               program: str | None = None, extra_env: dict | None = None) -> Program:
        """Starts the program (the one under test unless ``program`` is given) with ``args``."""
        program = program or self.ctx.program
        if not program or not os.access(program, os.X_OK):
            raise HarnessError(f"program not built: {program}")
        env = env if env is not None else self.env(lang=lang, extra=extra_env)
        name = f"{self.name}-run{len(self._programs) + 1}"
        prog = Program(self, [program, *args], env, name)
        self._programs.append(prog)
        return prog

    def add_stub(self, name: str, exit_code: int = 0, stdout: str = "", stderr: str = "",
                 script: str = "") -> Path:
        """Puts a stand-in called ``name`` first on the program's PATH. Each call is recorded
        (argv, cwd, env) for ``stub_calls``; ``script`` is Python run before it answers."""
        path = self.bin_dir / name
        calls = self.bin_dir / f"{name}.calls.jsonl"
        path.write_text(STUB_TEMPLATE.format(calls=str(calls), script=script, stdout=stdout,
                                             stderr=stderr, exit_code=int(exit_code)))
        path.chmod(0o755)
        return path

    def stub_calls(self, name: str) -> list[dict]:
        calls = self.bin_dir / f"{name}.calls.jsonl"
        if not calls.exists():
            return []
        return [json.loads(line) for line in calls.read_text().splitlines() if line.strip()]

    def screenshot(self, path: str | os.PathLike) -> Path:
        run_quiet(["import", "-window", "root", str(path)], env=self.tool_env())
        return Path(path)

    def close(self):
        for prog in self._programs:
            prog.stop()
        self.stop_keyring() if self._keyring else None
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class TestContext:
    def __init__(self, name: str, run: "Run"):
        self.name = name
        self.run = run
        self.settings = run.settings
        self.hosts = run.hosts
        self.server = run.server
        self.program = run.program
        self.minimal = run.minimal
        self.panel_url = run.settings["panel_url"]
        self.panel_path = urllib.parse.urlsplit(self.panel_url).path
        self.artifact_dir = run.artifacts / name
        shutil.rmtree(self.artifact_dir, ignore_errors=True)
        self.artifact_dir.mkdir(parents=True, exist_ok=True)
        self._sessions: list[Session] = []
        self._default: Session | None = None

    def session(self, keyring: bool = False, display: bool | str = True) -> Session:
        s = Session(self, keyring=keyring, display=display)
        self._sessions.append(s)
        return s

    def launch(self, args=(), env: dict | None = None, lang: str | None = None, keyring: bool = False,
               program: str | None = None, extra_env: dict | None = None) -> Program:
        if self._default is None:
            self._default = self.session(keyring=keyring)
        elif keyring:
            self._default.start_keyring()
        return self._default.launch(args, env=env, lang=lang, program=program, extra_env=extra_env)

    def artifact(self, name: str) -> Path:
        return self.artifact_dir / name

    def skip(self, reason: str):
        raise Skip(reason)

    def programs(self) -> list[Program]:
        return [p for s in self._sessions for p in s._programs]

    def close(self):
        for s in self._sessions:
            s.close()


class Run:
    """What a test file's run shares: settings, hosts and the stand-in server."""

    def __init__(self, settings: dict, work_dir: Path, server: StandIn, program: str | None,
                 minimal: str | None, artifacts: Path):
        self.settings = settings
        self.hosts = stand_in_hosts(settings)
        self.work_dir = work_dir
        self.server = server
        self.program = program
        self.minimal = minimal
        self.artifacts = artifacts
