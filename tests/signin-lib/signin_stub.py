#!/usr/bin/python3
"""A scripted HTTPS stand-in for the ecosystem's sign-in service.

It answers on the HTTPS port with whatever the test scripted per path, and records every request.
A second, plain-HTTP port on 127.0.0.1 is the test's control channel:

  POST /script     {"<path>": {"status": 200, "body": "<raw text>", "delay_headers": s, "delay_body": s}}
                   replaces the script; an unscripted path answers 404 with an empty body
  POST /tls-stall  {"on": true|false}: accept connections but never complete the TLS handshake
  POST /rogue-cert {"on": true|false}: present a self-signed certificate that no CA vouches for
  POST /reset      clears the script, the stall and the recorded requests
  GET  /requests   [{"path", "headers" (names lower-cased), "body"}, ...] in arrival order

The ready file is written once both ports listen.
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"script": {}, "requests": [], "stall": False, "rogue": False}


def reset():
    with LOCK:
        STATE["script"] = {}
        STATE["requests"] = []
        STATE["stall"] = False
        STATE["rogue"] = False


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        with LOCK:
            stall = STATE["stall"]
        if stall:
            # Hold the TCP connection open without ever answering the client's hello.
            time.sleep(12)
            self.request.close()
            raise ConnectionAbortedError("stalled")
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as error:
            raise ConnectionAbortedError(str(error))
        super().setup()

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        with LOCK:
            STATE["requests"].append({
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
            })
            spec = dict(STATE["script"].get(self.path, {"status": 404, "body": ""}))
        time.sleep(spec.get("delay_headers", 0))
        payload = spec.get("body", "").encode("utf-8")
        try:
            self.send_response(spec.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(spec.get("delay_body", 0))
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            pass


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, value):
        payload = json.dumps(value).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        if self.path == "/requests":
            with LOCK:
                self.reply(STATE["requests"])
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = json.loads(self.rfile.read(length) or b"{}")
        if self.path == "/script":
            with LOCK:
                STATE["script"] = data
        elif self.path == "/tls-stall":
            with LOCK:
                STATE["stall"] = bool(data.get("on"))
        elif self.path == "/rogue-cert":
            with LOCK:
                STATE["rogue"] = bool(data.get("on"))
        elif self.path == "/reset":
            reset()
        else:
            self.send_error(404)
            return
        self.reply(True)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, ServiceHandler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the handler's thread, so one stalled client holds no other.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rogue-cert", required=True)
    parser.add_argument("--rogue-key", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--control-port", type=int, default=8081)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    rogue = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    rogue.load_cert_chain(args.rogue_cert, args.rogue_key)

    def choose(sock, name, _context):
        with LOCK:
            if STATE["rogue"]:
                sock.context = rogue

    context.sni_callback = choose
    service = TlsServer((args.address, args.port), context)
    control = ControlServer(("127.0.0.1", args.control_port), ControlHandler)
    for server in (service, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ready_file, "w") as ready:
        ready.write("ready\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
