"""The connection-information service: an HTTP listener whose reply is the XML document that
names a notification server, in the plain form or in one of the altered forms tests ask for.

Every request is recorded (method, path with query, version, headers in their order and case,
body) and answered the same way whatever its method, so that a test sees what the client sent.
"""

import http.server
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time

from .notify import JOIN_TIMEOUT_S, SimError, now_ms

MAX_REQUESTS = 10000
MAX_BODY = 1024 * 1024
REQUEST_TIMEOUT_S = 30  # an idle kept-alive connection is dropped after this long

REASONS = {200: "OK", 201: "Created", 302: "Found", 400: "Bad Request", 404: "Not Found",
           500: "Internal Server Error", 503: "Service Unavailable", 504: "Gateway Timeout"}

DEFAULTS = {
    "status": 200,  # HTTP status; 0 closes the connection without an answer
    "code": 200,  # the "code" attribute
    "top": "quro_data",  # name of the top-level element
    "declaration": "euc-kr",  # "euc-kr", "utf-8" or "none"
    "ip": "127.0.0.1",
    "port": None,  # number; None takes the target server's port
    "port_text": None,  # literal text of the port element (such as "5000x")
    "omit_ip": False,
    "omit_port": False,
    "msg": None,  # text of an extra child element "msg", encoded as the declaration says
    "empty": False,  # an empty body
    "body_hex": None,  # this exact body instead of the document
    "fail_504": 0,  # the next N requests are answered 504
    # Faults of time and size (the request is recorded first, as always):
    "hang": False,  # never answer; hold the connection until the client or the service ends it
    "delay_ms": 0,  # answer only after this many ms
    "drip_ms": 0,  # > 0: write the whole answer drip_bytes at a time, this many ms apart
    "drip_bytes": 1,
    "pad_bytes": 0,  # blanks after the document: a reply that large
}

NUMBER_SETTINGS = ("status", "code", "port", "fail_504", "delay_ms", "drip_ms", "drip_bytes", "pad_bytes")
MAX_PAD_BYTES = 256 * 1024 * 1024
WAIT_SLICE_S = 0.05


def build_document(settings, port):
    """The reply body for the given settings and server port."""
    if settings["empty"]:
        return b""
    if settings["body_hex"] is not None:
        return bytes.fromhex(settings["body_hex"])
    encoding = "utf-8" if settings["declaration"] == "utf-8" else "cp949"
    lines = []
    if settings["declaration"] == "utf-8":
        lines.append('<?xml version="1.0" encoding="UTF-8"?>')
    elif settings["declaration"] == "euc-kr":
        lines.append('<?xml version="1.0" encoding="EUC-KR"?>')
    top = settings["top"]
    lines.append('<%s code="%d">' % (top, settings["code"]))
    if not settings["omit_ip"]:
        lines.append("\t<ip>%s</ip>" % settings["ip"])
    if not settings["omit_port"]:
        text = settings["port_text"] if settings["port_text"] is not None else str(port)
        lines.append("\t<port>%s</port>" % text)
    if settings["msg"] is not None:
        lines.append("\t<msg>%s</msg>" % settings["msg"])
    lines.append("</%s>" % top)
    return ("\r\n".join(lines) + "\r\n").encode(encoding) + b" " * settings["pad_bytes"]


def _self_signed_certificate(folder):
    """A throw-away certificate for 127.0.0.1 that no client trusts (made with openssl)."""
    if shutil.which("openssl") is None:
        raise SimError("tls needs a certificate: give cert and key, or install openssl")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
               "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=30)
    if result.returncode != 0:
        raise SimError("openssl failed: %s" % result.stderr.decode(errors="replace").strip())
    return cert, key


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or drops the connection is an event, not a
        # traceback.
        self.service._connection_failed(client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = REQUEST_TIMEOUT_S
    server_version = "orvsim"
    sys_version = ""

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
        super().setup()
        self.service = self.server.service
        self.conn_number = self.service._new_connection()

    def log_message(self, format, *args):
        pass  # the service writes its own lines

    def _body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while len(body) <= MAX_BODY:
                size = int(self.rfile.readline(64).split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                body += self.rfile.read(size)
                self.rfile.readline(8)
            return bytes(body)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0 or length > MAX_BODY:
            raise ValueError("request body of %d bytes" % length)
        return self.rfile.read(length)

    def _answer(self):
        body = self._body()
        status, payload, settings = self.service._record_and_choose(self, body)
        if status == 0:
            self.close_connection = True
            self.service._ended(self, "closed")
            return
        if settings["hang"] or settings["delay_ms"] > 0:
            held = self.service._hold(self, None if settings["hang"] else settings["delay_ms"] / 1000.0)
            if held is not None:
                self.close_connection = True
                self.service._ended(self, held)
                return
        charset = "utf-8" if settings["declaration"] == "utf-8" else "euc-kr"
        head = ["%s %d %s" % (self.protocol_version, status, REASONS.get(status, "Status")),
                "Server: %s" % self.version_string(), "Date: %s" % self.date_time_string(),
                "Content-Type: text/xml; charset=" + charset, "Content-Length: %d" % len(payload)]
        if 300 <= status < 400:
            head.append("Location: /redirected")
        data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        if self.command != "HEAD":
            data += payload
        try:
            if settings["drip_ms"] > 0:
                outcome = self.service._drip(self, data, settings["drip_bytes"], settings["drip_ms"] / 1000.0)
            else:
                self.wfile.write(data)
                outcome = "answered"
        except OSError:
            outcome = "client-closed"
        if outcome != "answered":
            self.close_connection = True
        self.service._ended(self, outcome)

    do_POST = do_GET = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = _answer


class InfoService:
    def __init__(self, sid, target=None, host="127.0.0.1", port=0, tls=None, log=None):
        """target: a NotifyServer whose port the reply names (or None: set "port")."""
        self.id = sid
        self.name = "info#%d" % sid
        self.target = target
        self.log = log or (lambda source, text: None)
        self.cond = threading.Condition()
        self.defaults = dict(DEFAULTS)  # what "reset" returns to
        self.settings = dict(DEFAULTS)
        self.requests = []
        self.request_count = 0
        self.connection_count = 0
        self.failed_connections = 0
        self.shut = False
        self.temp = None
        try:
            self.server = _Server((host, port), _Handler)
        except OSError as error:
            raise SimError("cannot listen on %s:%d: %s" % (host, port, error))
        self.server.service = self
        self.scheme = "http"
        if tls is not None:
            try:
                self._wrap_tls(tls)
            except Exception:
                self.server.server_close()
                raise
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                       name=self.name, daemon=True)
        self.thread.start()
        self.log(self.name, "connection-information service on %s://%s:%d/" % (self.scheme, host, self.port))

    def _wrap_tls(self, tls):
        cert, key = tls.get("cert"), tls.get("key")
        if not cert:
            self.temp = tempfile.mkdtemp(prefix="orvsim-tls-")
            cert, key = _self_signed_certificate(self.temp)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            context.load_cert_chain(cert, key)
        except (OSError, ssl.SSLError) as error:
            raise SimError("cannot load the certificate: %s" % error)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self.scheme = "https"

    def configure(self, **changes):
        with self.cond:
            if changes.pop("reset", False):
                self.settings = dict(self.defaults)
            for key, value in changes.items():
                if key not in DEFAULTS:
                    raise SimError("unknown info setting %r" % key)
                if key == "declaration" and value not in ("euc-kr", "utf-8", "none"):
                    raise SimError("declaration must be euc-kr, utf-8 or none")
                if key in ("delay_ms", "drip_ms", "pad_bytes") and not 0 <= value <= MAX_PAD_BYTES:
                    raise SimError("%s out of range: %d" % (key, value))
                if key == "drip_bytes" and value < 1:
                    raise SimError("drip_bytes must be 1 or more")
                if key == "body_hex" and value is not None:
                    try:
                        bytes.fromhex(value)
                    except ValueError:
                        raise SimError("body_hex is not hexadecimal")
                self.settings[key] = value

    def _new_connection(self):
        with self.cond:
            self.connection_count += 1
            return self.connection_count

    def _connection_failed(self, client_address):
        with self.cond:
            self.failed_connections += 1
            self.cond.notify_all()
        self.log(self.name, "connection from port %d failed (no complete request)" % client_address[1])

    def _record_and_choose(self, handler, body):
        with self.cond:
            settings = dict(self.settings)
            failing = self.settings["fail_504"] > 0
            if failing:
                self.settings["fail_504"] -= 1
            status = 504 if failing else settings["status"]
            port = settings["port"]
            if port is None:
                port = self.target.port if self.target is not None else 0
            if failing:
                payload = b"<html><body>504 Gateway Timeout</body></html>"
            else:
                payload = build_document(settings, port)
            record = {
                "seq": self.request_count,
                "t": now_ms(),
                "conn": handler.conn_number,
                "method": handler.command,
                "target": handler.path,
                "version": handler.request_version,
                "headers": [[name, value] for name, value in handler.headers.items()],
                "body_hex": body.hex().upper(),
                "body": body.decode("utf-8", errors="backslashreplace"),
                "status": status,
                "outcome": None,  # answered, closed, client-closed or shut, once ended
                "ended": None,  # wall-clock ms of the end
            }
            handler.record = record
            self.request_count += 1
            self.requests.append(record)
            if len(self.requests) > MAX_REQUESTS:
                del self.requests[: MAX_REQUESTS // 10]
            self.cond.notify_all()
        self.log(self.name, "%s %s -> %s" % (handler.command, handler.path,
                                             "no answer (connection closed)" if status == 0 else
                                             "%d, %d body bytes" % (status, len(payload))))
        return status, payload, settings

    def _ended(self, handler, outcome):
        with self.cond:
            handler.record["outcome"] = outcome
            handler.record["ended"] = now_ms()
            self.cond.notify_all()
        if outcome not in ("answered", "closed"):
            self.log(self.name, "request %d ended without a whole answer: %s" % (handler.record["seq"], outcome))

    def _client_gone(self, sock):
        """True when the client closed or reset its side (what it may have sent is left unread)."""
        if isinstance(sock, ssl.SSLSocket):
            return False  # no peeking through TLS; the writes will tell
        try:
            readable, _, _ = select.select([sock], [], [], 0)
            return bool(readable) and not sock.recv(1, socket.MSG_PEEK)
        except (OSError, ValueError):
            return True

    def _hold(self, handler, seconds):
        """Waits seconds (None: for ever) before an answer; None when the answer may go out,
        else why not ("client-closed" or "shut")."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while True:
            if self.shut:
                return "shut"
            if self._client_gone(handler.connection):
                return "client-closed"
            left = WAIT_SLICE_S if deadline is None else deadline - time.monotonic()
            if left <= 0:
                return None
            with self.cond:
                self.cond.wait_for(lambda: self.shut, min(WAIT_SLICE_S, left))

    def _drip(self, handler, data, count, interval):
        for at in range(0, len(data), count):
            handler.wfile.write(data[at : at + count])
            if at + count < len(data):
                held = self._hold(handler, interval)
                if held is not None:
                    return held
        return "answered"

    def received(self, first=0):
        with self.cond:
            return [r for r in self.requests if r["seq"] >= first]

    def wait(self, requests, timeout_ms):
        with self.cond:
            self.cond.wait_for(lambda: self.shut or self.request_count >= requests, timeout_ms / 1000.0)
            return self.request_count >= requests, self.request_count

    def status(self):
        with self.cond:
            return {
                "port": self.port,
                "scheme": self.scheme,
                "requests": self.request_count,
                "connections": self.connection_count,
                "failed_connections": self.failed_connections,
                "settings": dict(self.settings),
            }

    def shutdown(self):
        with self.cond:
            if self.shut:
                return
            self.shut = True  # ends the waits of control requests
            self.cond.notify_all()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(JOIN_TIMEOUT_S)
        if self.temp:
            shutil.rmtree(self.temp, ignore_errors=True)
        self.log(self.name, "closed")
