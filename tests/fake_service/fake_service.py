#!/usr/bin/python3
"""A local stand-in for the Klivora restarter service.

Serves HTTPS on 127.0.0.1 with a throwaway certificate authority, answers
/restarterzugriff and /rizarozud as a scenario says, and records every request
it sees. A plain-HTTP control endpoint on loopback sets the scenario and hands
out the records. Standard library only; the certificates come from the
openssl command-line tool.

Ends on SIGTERM, SIGINT or when stdin reaches end of file (so it never
outlives the test that started it; pass --ignore-stdin to run it in the
background by hand).
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import parse_qsl, urlsplit

KNOWN_PATHS = ("/restarterzugriff", "/rizarozud")
# Steps that act on a new connection before any request can arrive:
# "reset" resets it at once (the client sees a failed connect), "tls_abort"
# reads the client's hello and hangs up (a failed TLS handshake).
PRE_TLS_ACTIONS = ("reset", "tls_abort")
DEFAULT_BODY = (
    "ID=1\nLast_Time=2024-05-01 12:00:00\nNow=2024-05-01 12:00:30\n"
    "Timeout_reached=false\nSurfbarCode=demo\nFrames=5"
)
# How long a connection may sit idle between requests or in the handshake.
SOCKET_TIMEOUT = 15


def make_certificates(directory):
    """A CA and a server certificate for 127.0.0.1 and localhost."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Fake Restarter Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *curve, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "server.ext"), "w", encoding="ascii") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-set_serial", "0x%x" % int.from_bytes(os.urandom(8), "big"), "-days", "2",
            "-out", "server.pem", "-extfile", "server.ext")
    return os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem"), \
        os.path.join(directory, "server.key")


class Scenario:
    """Per-server steps: a queue consumed one per request, then an optional
    repeating rule, then a default. Thread-safe."""

    def __init__(self, names):
        self.names = names
        self.lock = threading.Lock()
        self.set({})

    def set(self, plan):
        if not isinstance(plan, dict):
            raise ValueError("scenario must be a JSON object")
        servers = plan.get("servers", {})
        unknown = set(servers) - set(self.names)
        if unknown:
            raise ValueError("unknown servers: %s" % ", ".join(sorted(unknown)))
        with self.lock:
            self.plan = plan
            self.queues = {n: expand(servers.get(n, {}).get("steps", [])) for n in self.names}
            self.counts = {n: 0 for n in self.names}

    def server(self, name):
        return self.plan.get("servers", {}).get(name, {})

    def take_pre_tls(self, name):
        """Takes the next step if it drops the connection before TLS is up."""
        with self.lock:
            queue = self.queues[name]
            if queue:
                step = queue[0]
            else:
                step = self._pick(name, self.counts[name] + 1)
            if step.get("action") not in PRE_TLS_ACTIONS:
                return None
            self.counts[name] += 1
            if queue:
                queue.pop(0)
            return step

    def next_step(self, name):
        with self.lock:
            self.counts[name] += 1
            queue = self.queues[name]
            if queue:
                return queue.pop(0)
            return self._pick(name, self.counts[name])

    def _pick(self, name, count):
        """The step for request number `count` once the queue is empty."""
        server = self.server(name)
        every = server.get("every")
        if every and count % int(every["n"]) == 0:
            return every["step"]
        cycle = server.get("cycle")
        if cycle:
            return cycle[(count - 1) % len(cycle)]
        if "default" in server:
            return server["default"]
        return self.plan.get("default", {})


def expand(steps):
    """A step with "repeat": N stands for N copies of itself."""
    out = []
    for step in steps:
        out += [step] * int(step.get("repeat", 1))
    return out


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, item):
        item["time"] = time.time()
        with self.lock:
            self.items.append(item)
        return item

    def mark_answered(self, item):
        answered = time.time()
        with self.lock:
            item["answered"] = answered

    def all(self):
        with self.lock:
            return [dict(item) for item in self.items]

    def clear(self):
        with self.lock:
            self.items.clear()


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT
    # No Server/Date noise in answers and no log lines on stderr.
    server_version = "fake-restarter"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        app, name = self.server.app, self.server.name
        parts = urlsplit(self.path)
        self.record = app.recorder.add({
            "server": name,
            "method": "GET",
            "path": parts.path,
            "raw_query": parts.query,
            "query": dict(parse_qsl(parts.query, keep_blank_values=True)),
            "headers": [[k, v] for k, v in self.headers.items()],
        })
        if parts.path not in KNOWN_PATHS:
            self.answer(404, b"not found")
            return
        self.run_step(app.scenario.next_step(name))

    def run_step(self, step):
        stop = self.server.app.stop
        action = step.get("action", "respond")
        if step.get("delay_ms"):
            if stop.wait(step["delay_ms"] / 1000.0):
                self.close_connection = True
                return
        if action in ("close",) + PRE_TLS_ACTIONS:
            self.close_connection = True
            return
        if action == "redirect_loop":
            self.answer(302, b"", {"Location": self.path})
            return
        if action == "redirect":
            self.answer(int(step.get("status", 302)), b"", {"Location": step["location"]})
            return
        body = body_of(step)
        if action == "partial_body":
            # Announces more than it sends, then hangs up: the body is unreadable.
            self.send_response(int(step.get("status", 200)))
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            if step.get("stall_ms"):
                stop.wait(step["stall_ms"] / 1000.0)
            self.close_connection = True
            return
        self.answer(int(step.get("status", 200)), body, step.get("headers", {}))

    def answer(self, status, body, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        # When the answer left, for measuring what the client does after it.
        if getattr(self, "record", None) is not None:
            self.server.app.recorder.mark_answered(self.record)
            self.record = None


def body_of(step):
    if "body_b64" in step:
        return base64.b64decode(step["body_b64"])
    if "body" in step:
        return step["body"].encode("utf-8")
    return DEFAULT_BODY.encode("utf-8")


class TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, app, port):
        self.name, self.app = name, app
        super().__init__(("127.0.0.1", port), ServiceHandler)

    def process_request_thread(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a
        # slow or scripted client cannot block the accept loop.
        tls = None
        try:
            step = self.app.scenario.take_pre_tls(self.name)
            if step is not None:
                action = step["action"]
                self.app.recorder.add({"server": self.name, "event": action})
                if action == "tls_abort":
                    request.settimeout(SOCKET_TIMEOUT)
                    request.recv(4096)
                # RST instead of FIN, so the client learns at once.
                request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            request.settimeout(SOCKET_TIMEOUT)
            # Headers and body leave in separate writes; without this the
            # body waits for the client's delayed ACK (~40 ms).
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                tls = self.app.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.app.recorder.add({"server": self.name, "event": "tls_failed",
                                       "detail": str(error)})
                return
            self.finish_request(tls, client_address)
        except Exception:  # a broken client connection must not end the server
            pass
        finally:
            for sock in (tls, request):
                if sock is not None:
                    try:
                        sock.close()
                    except OSError:
                        pass

    def handle_error(self, request, client_address):
        pass


class Listener:
    """One named base address; can stop listening (connections refused) and
    come back on the same port."""

    def __init__(self, name, app):
        self.name, self.app = name, app
        self.lock = threading.Lock()
        self.server = None
        self.thread = None
        self.reopen_timer = None
        self.port = 0
        self.open()

    def open(self):
        with self.lock:
            if self.server is not None:
                return
            self.server = TLSServer(self.name, self.app, self.port)
            self.port = self.server.server_address[1]
            self.thread = threading.Thread(target=self.server.serve_forever,
                                           kwargs={"poll_interval": 0.05}, daemon=True)
            self.thread.start()

    def close(self):
        with self.lock:
            server, thread, self.server, self.thread = self.server, self.thread, None, None
            if self.reopen_timer is not None:
                self.reopen_timer.cancel()
                self.reopen_timer = None
        if server is not None:
            server.shutdown()
            server.server_close()
            thread.join()

    def refuse(self, refusing, refuse_ms=None):
        if not refusing:
            self.open()
            return
        self.close()
        if refuse_ms:
            with self.lock:
                self.reopen_timer = threading.Timer(refuse_ms / 1000.0, self.open)
                self.reopen_timer.daemon = True
                self.reopen_timer.start()

    @property
    def url(self):
        return "https://127.0.0.1:%d" % self.port


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        app = self.server.app
        if self.path == "/requests":
            self.reply(200, app.recorder.all())
        elif self.path == "/scenario":
            self.reply(200, app.scenario.plan)
        elif self.path == "/health":
            self.reply(200, {"ok": True})
        else:
            self.reply(404, {"error": "unknown path"})

    def do_DELETE(self):
        if self.path == "/requests":
            self.server.app.recorder.clear()
            self.reply(200, {"ok": True})
        else:
            self.reply(404, {"error": "unknown path"})

    def do_POST(self):
        app = self.server.app
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length else b"{}"
        if self.path not in ("/scenario", "/reset"):
            self.reply(404, {"error": "unknown path"})
            return
        try:
            plan = json.loads(data.decode("utf-8")) if self.path == "/scenario" else {}
            app.apply(plan)
        except (ValueError, KeyError, TypeError) as error:
            self.reply(400, {"error": str(error)})
            return
        if self.path == "/reset":
            app.recorder.clear()
        self.reply(200, {"ok": True})

    def reply(self, status, value):
        body = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ControlServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, app):
        self.app = app
        super().__init__(("127.0.0.1", 0), ControlHandler)


class App:
    def __init__(self, names, cert_dir):
        self.stop = threading.Event()
        self.recorder = Recorder()
        self.scenario = Scenario(names)
        ca_file, cert, key = make_certificates(cert_dir)
        self.ca_file = ca_file
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.listeners = {name: Listener(name, self) for name in names}
        self.control = ControlServer(self)
        self.control_thread = threading.Thread(target=self.control.serve_forever,
                                               kwargs={"poll_interval": 0.05}, daemon=True)
        self.control_thread.start()

    def apply(self, plan):
        self.scenario.set(plan)
        for name, listener in self.listeners.items():
            server = self.scenario.server(name)
            listener.refuse(bool(server.get("refuse")), server.get("refuse_ms"))

    def ready_line(self):
        info = {
            "ca_file": self.ca_file,
            "control": "http://127.0.0.1:%d" % self.control.server_address[1],
            "servers": {name: l.url for name, l in self.listeners.items()},
            "pid": os.getpid(),
        }
        info.update(info["servers"])
        return json.dumps(info)

    def close(self):
        self.stop.set()
        self.control.shutdown()
        self.control.server_close()
        for listener in self.listeners.values():
            listener.close()


def server_names(args):
    if args.names:
        names = [n.strip() for n in args.names.split(",") if n.strip()]
    else:
        names = ["primary", "fallback"][: args.servers]
        names += ["server%d" % i for i in range(3, args.servers + 1)]
    if not names or len(set(names)) != len(names) or "control" in names:
        raise SystemExit("fake_service: server names must be unique and not 'control'")
    return names


def main():
    parser = argparse.ArgumentParser(description="Local fake restarter service")
    parser.add_argument("--servers", type=int, default=2,
                        help="number of HTTPS listeners (primary, fallback, server3, ...)")
    parser.add_argument("--names", help="comma-separated listener names instead of --servers")
    parser.add_argument("--scenario", help="JSON scenario file applied at start")
    parser.add_argument("--cert-dir", help="directory for the CA and certificate (kept)")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="do not end when stdin closes (for running in the background)")
    args = parser.parse_args()

    names = server_names(args)
    own_dir = args.cert_dir is None
    cert_dir = tempfile.mkdtemp(prefix="fake-restarter-") if own_dir else args.cert_dir
    os.makedirs(cert_dir, exist_ok=True)
    app = None
    try:
        app = App(names, cert_dir)
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as f:
                app.apply(json.load(f))

        signal.signal(signal.SIGTERM, lambda *_: app.stop.set())
        signal.signal(signal.SIGINT, lambda *_: app.stop.set())
        if not args.ignore_stdin:
            def watch_stdin():
                # Reads the raw descriptor: a daemon thread blocked inside the
                # buffered reader holds its lock, and interpreter shutdown
                # then aborts with a fatal error.
                try:
                    while os.read(sys.stdin.fileno(), 4096):
                        pass
                except (OSError, ValueError):
                    pass
                app.stop.set()
            threading.Thread(target=watch_stdin, daemon=True).start()

        print(app.ready_line(), flush=True)
        while not app.stop.wait(0.2):
            pass
    finally:
        if app is not None:
            app.close()
        if own_dir:
            shutil.rmtree(cert_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
