"""The control protocol: JSON lines over TCP on 127.0.0.1.

Each request is one JSON object on one line with a "cmd"; each reply is one JSON object on one
line with "ok" (true or false) and, on false, "error". Requests on one control connection are
handled in order; waits block only that connection. Servers and services belong to the control
connection that opened them and are closed when it ends.
"""

import json
import os
import selectors
import socket
import threading
import traceback

from . import wire
from .infoservice import NUMBER_SETTINGS, InfoService
from .notify import JOIN_TIMEOUT_S, NotifyServer, SimError

PROTOCOL_VERSION = 1
MAX_LINE = 1024 * 1024
MAX_WAIT_MS = 120000
MAX_CONTROL_CLIENTS = 256
MAX_OBJECTS_PER_CLIENT = 64


_REQUIRED = object()


def _number(request, key, default=_REQUIRED, low=None, high=None):
    """An integer argument: a JSON number, or a text in decimal or with 0x."""
    value = request.get(key)
    if value is None:
        if default is _REQUIRED:
            raise SimError("%r is required" % key)
        return default
    if isinstance(value, str):
        try:
            value = int(value, 0)
        except ValueError:
            raise SimError("%r must be a number, got %r" % (key, value))
    if isinstance(value, bool) or not isinstance(value, int):
        raise SimError("%r must be an integer" % key)
    if (low is not None and value < low) or (high is not None and value > high):
        raise SimError("%r out of range: %d" % (key, value))
    return value


def _optional_number(request, key, low=None, high=None):
    return _number(request, key, None, low, high)


def build_item(wanted):
    if isinstance(wanted, str):
        return wire.text_item(wanted)
    if not isinstance(wanted, dict):
        raise SimError("an item is a text or an object with 'text' or 'hex'")
    if "hex" in wanted:
        try:
            return bytes.fromhex(wanted["hex"])
        except (TypeError, ValueError):
            raise SimError("item hex is not hexadecimal")
    if "text" in wanted:
        try:
            return wire.text_item(wanted["text"], wanted.get("encoding", "cp949"), wanted.get("nul", True))
        except (LookupError, UnicodeError) as error:
            raise SimError("item text cannot be encoded: %s" % error)
    raise SimError("an item needs 'text' or 'hex'")


def build_message(wanted):
    """The bytes of one message described by a request (see the help text)."""
    if wanted.get("raw_hex") is not None:
        try:
            data = bytes.fromhex(wanted["raw_hex"])
        except (TypeError, ValueError):
            raise SimError("raw_hex is not hexadecimal")
    else:
        if not isinstance(wanted.get("items", []), list):
            raise SimError("'items' must be a list")
        if not isinstance(wanted.get("fields", {}), dict):
            raise SimError("'fields' must be an object of field texts")
        items = [build_item(item) for item in wanted.get("items", [])]
        try:
            data = wire.encode_message(
                _number(wanted, "command"),
                items,
                body_length=_optional_number(wanted, "body_length"),
                item_count=_optional_number(wanted, "item_count"),
                type=_number(wanted, "type", 1),
                user_id=_number(wanted, "user_id", 0),
                user_code=_number(wanted, "user_code", 0),
                param=_number(wanted, "param", 0),
                fields=wanted.get("fields"),
            )
        except wire.WireError as error:
            raise SimError(str(error))
    truncate = _number(wanted, "truncate", 0, 0, len(data))
    return data[: len(data) - truncate]


class Simulator:
    """The servers and services, by id, and the commands that act on them."""

    def __init__(self, log):
        self.log = log
        self.lock = threading.Lock()
        self.objects = {}
        self.next_id = 1
        self.quit = threading.Event()

    def _add(self, make):
        with self.lock:
            sid = self.next_id
            self.next_id += 1
        obj = make(sid)
        with self.lock:
            self.objects[sid] = obj
        return obj

    def open_server(self, port=0):
        return self._add(lambda sid: NotifyServer(sid, port=port, log=self.log))

    def open_info(self, target=None, port=0, tls=None):
        return self._add(lambda sid: InfoService(sid, target=target, port=port, tls=tls, log=self.log))

    def remove(self, sid):
        # Shut down before forgetting it: once its id is unknown, its ports are closed.
        with self.lock:
            obj = self.objects.get(sid)
        if obj is not None:
            obj.shutdown()
            with self.lock:
                self.objects.pop(sid, None)

    def shutdown(self):
        with self.lock:
            ids = list(self.objects)
        for sid in ids:
            self.remove(sid)

    def _get(self, request, kind):
        sid = _number(request, "id")
        with self.lock:
            obj = self.objects.get(sid)
        if not isinstance(obj, kind):
            raise SimError("no %s with id %d" % ("server" if kind is NotifyServer else "info service", sid))
        return obj

    def handle(self, request, owned):
        """Carries out one request; owned is the set of ids of the asking control connection."""
        if not isinstance(request, dict):
            raise SimError("a request is a JSON object")
        cmd = request.get("cmd")
        handler = getattr(self, "cmd_" + cmd, None) if isinstance(cmd, str) else None
        if handler is None:
            raise SimError("unknown command %r" % cmd)
        reply = handler(request, owned) or {}
        reply["ok"] = reply.get("ok", True)
        return reply

    # Commands -------------------------------------------------------------------------------

    def cmd_hello(self, request, owned):
        return {"name": "orvsim", "version": PROTOCOL_VERSION, "pid": os.getpid()}

    def cmd_quit(self, request, owned):
        self.quit.set()
        return {}

    def _check_quota(self, owned):
        if owned is not None and len(owned) >= MAX_OBJECTS_PER_CLIENT:
            raise SimError("at most %d servers and services per control connection" % MAX_OBJECTS_PER_CLIENT)

    def cmd_open_server(self, request, owned):
        self._check_quota(owned)
        server = self.open_server(_number(request, "port", 0, 0, 65535))
        if owned is not None:
            owned.add(server.id)
        try:
            self._configure(server, request)
        except SimError:
            self.remove(server.id)
            raise
        return {"id": server.id, "port": server.port}

    def _configure(self, server, request):
        trickle = False
        if "trickle" in request:
            trickle = _number(request, "trickle_ms", 2, 0, 1000) if request["trickle"] else None
        server.configure(
            ping_reply=request.get("ping_reply"),
            ping_reply_command=_optional_number(request, "ping_reply_command"),
            trickle_ms=trickle,
            accept=request.get("accept"),
            read=request.get("read"),
            connects=request.get("connects"),
        )

    def cmd_close_server(self, request, owned):
        server = self._get(request, NotifyServer)
        self.remove(server.id)
        if owned is not None:
            owned.discard(server.id)

    def cmd_set(self, request, owned):
        server = self._get(request, NotifyServer)
        self._configure(server, request)
        return {"ping_reply": server.ping_reply, "trickle_ms": server.trickle_ms,
                "accept": server.accept_action, "read": server.reading, "connects": server.connects}

    def cmd_silent(self, request, owned):
        server = self._get(request, NotifyServer)
        server.configure(ping_reply=not request.get("on", True))

    def cmd_stop_listening(self, request, owned):
        self._get(request, NotifyServer).stop_listening()

    def cmd_resume_listening(self, request, owned):
        return {"port": self._get(request, NotifyServer).resume_listening()}

    def cmd_close_after(self, request, owned):
        server = self._get(request, NotifyServer)
        server.arm_close_after(_number(request, "bytes", low=0), bool(request.get("reset", False)))

    def cmd_close(self, request, owned):
        server = self._get(request, NotifyServer)
        return {"conn": server.close(_optional_number(request, "conn", 1), reset=False)}

    def cmd_reset(self, request, owned):
        server = self._get(request, NotifyServer)
        return {"conn": server.close(_optional_number(request, "conn", 1), reset=True)}

    def cmd_send(self, request, owned):
        server = self._get(request, NotifyServer)
        wanted = request.get("messages")
        if wanted is None:
            wanted = [request]
        if not isinstance(wanted, list) or not wanted:
            raise SimError("'messages' must be a non-empty list")
        data = b"".join(build_message(message) for message in wanted)
        then = request.get("then")
        if then not in (None, "close", "reset"):
            raise SimError("'then' must be close or reset")
        trickle = _number(request, "trickle_ms", 2, 0, 1000) if request.get("trickle") else None
        conn, sent, closed = server.send(data, _optional_number(request, "conn", 1), trickle, then)
        return {"conn": conn, "bytes": sent, "closed": closed}

    def cmd_received(self, request, owned):
        server = self._get(request, NotifyServer)
        result = server.counts()
        result["messages_total"] = result.pop("messages")
        result["messages"] = server.received(_number(request, "from", 0, 0))
        return result

    def cmd_status(self, request, owned):
        return self._get(request, NotifyServer).status()

    def cmd_wait(self, request, owned):
        server = self._get(request, NotifyServer)
        ok, counts = server.wait(
            _number(request, "timeout_ms", 5000, 0, MAX_WAIT_MS),
            messages=_optional_number(request, "messages", 0),
            command=_optional_number(request, "command"),
            connections=_optional_number(request, "connections", 0),
            disconnects=_optional_number(request, "disconnects", 0),
        )
        counts["ok"] = ok
        if not ok:
            counts["error"] = "timed out"
        return counts

    def cmd_open_info(self, request, owned):
        self._check_quota(owned)
        target = None
        if request.get("server") is not None:
            target = self._get({"id": request["server"]}, NotifyServer)
        tls = request.get("tls")
        if tls is True:
            tls = {}
        elif tls is False:
            tls = None
        elif tls is not None and not isinstance(tls, dict):
            raise SimError("'tls' is true or an object with cert and key")
        service = self.open_info(target, _number(request, "port", 0, 0, 65535), tls)
        if owned is not None:
            owned.add(service.id)
        settings = {k: v for k, v in request.items() if k not in ("cmd", "server", "port", "tls")}
        try:
            service.configure(**_info_changes(settings))
        except SimError:
            self.remove(service.id)
            raise
        return {"id": service.id, "port": service.port, "scheme": service.scheme}

    def cmd_set_info(self, request, owned):
        service = self._get(request, InfoService)
        changes = {k: v for k, v in request.items() if k not in ("cmd", "id", "server")}
        if request.get("server") is not None:
            service.target = self._get({"id": request["server"]}, NotifyServer)
        service.configure(**_info_changes(changes))
        return {"settings": service.status()["settings"]}

    def cmd_info_requests(self, request, owned):
        service = self._get(request, InfoService)
        result = service.status()
        result["requests_total"] = result.pop("requests")
        result["requests"] = service.received(_number(request, "from", 0, 0))
        return result

    def cmd_info_status(self, request, owned):
        return self._get(request, InfoService).status()

    def cmd_wait_info(self, request, owned):
        service = self._get(request, InfoService)
        ok, count = service.wait(_number(request, "requests", 1, 0),
                                 _number(request, "timeout_ms", 5000, 0, MAX_WAIT_MS))
        reply = {"ok": ok, "requests": count}
        if not ok:
            reply["error"] = "timed out"
        return reply

    def cmd_close_info(self, request, owned):
        service = self._get(request, InfoService)
        self.remove(service.id)
        if owned is not None:
            owned.discard(service.id)


def _info_changes(changes):
    """Info settings with their numbers read like every other number argument."""
    for key in NUMBER_SETTINGS:
        if changes.get(key) is not None:
            changes[key] = _number(changes, key, None, -(2**31), 2**31 - 1)
    return changes


def execute(simulator, request, owned):
    """Runs one request and returns the reply object (errors become ok: false)."""
    try:
        return simulator.handle(request, owned)
    except SimError as error:
        return {"ok": False, "error": str(error)}
    except Exception as error:  # a fault of the simulator must not end the control connection
        simulator.log("control", "internal error: %s" % traceback.format_exc().strip())
        return {"ok": False, "error": "internal error: %r" % error}


class ControlServer:
    """Accepts control connections and serves each on its own thread."""

    def __init__(self, simulator, port=0, log=None):
        self.simulator = simulator
        self.log = log or (lambda source, text: None)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(("127.0.0.1", port))
            self.listener.listen(32)
        except OSError as error:
            self.listener.close()
            raise SimError("cannot listen on 127.0.0.1:%d: %s" % (port, error))
        self.port = self.listener.getsockname()[1]
        self.clients = set()
        self.threads = []
        self.lock = threading.Lock()
        self.wake_r, self.wake_w = socket.socketpair()
        self.thread = threading.Thread(target=self._accept_loop, name="control", daemon=True)
        self.thread.start()

    def _accept_loop(self):
        sel = selectors.DefaultSelector()
        sel.register(self.listener, selectors.EVENT_READ)
        sel.register(self.wake_r, selectors.EVENT_READ)
        try:
            while True:
                ready = [key.fileobj for key, _ in sel.select()]
                if self.wake_r in ready:
                    break
                try:
                    sock, _ = self.listener.accept()
                except OSError:
                    continue
                with self.lock:
                    if len(self.clients) >= MAX_CONTROL_CLIENTS:
                        sock.close()
                        continue
                    self.clients.add(sock)
                    thread = threading.Thread(target=self._serve, args=(sock,), daemon=True)
                    self.threads.append(thread)
                    self.threads = [t for t in self.threads if t.is_alive() or t is thread]
                thread.start()
        finally:
            sel.close()
            self.listener.close()

    def _serve(self, sock):
        owned = set()
        reader = sock.makefile("rb")
        try:
            while True:
                line = reader.readline(MAX_LINE + 1)
                if not line:
                    break
                if len(line) > MAX_LINE:
                    self._reply(sock, {"ok": False, "error": "request line too long"})
                    break
                if not line.strip():
                    continue
                request = None
                try:
                    request = json.loads(line.decode("utf-8"))
                except (UnicodeDecodeError, ValueError) as error:
                    reply = {"ok": False, "error": "bad JSON: %s" % error}
                else:
                    reply = execute(self.simulator, request, owned)
                if not self._reply(sock, reply):
                    break
                if isinstance(request, dict) and request.get("cmd") == "quit":
                    break
        except OSError:
            pass
        finally:
            for sid in list(owned):
                self.simulator.remove(sid)
            with self.lock:
                self.clients.discard(sock)
            try:
                reader.close()
                sock.close()
            except OSError:
                pass

    def _reply(self, sock, reply):
        try:
            sock.sendall(json.dumps(reply, separators=(",", ":")).encode("ascii") + b"\n")
            return True
        except OSError:
            return False

    def shutdown(self):
        self.wake_w.send(b"x")
        self.thread.join(JOIN_TIMEOUT_S)
        with self.lock:
            clients = list(self.clients)
            threads = list(self.threads)
        for sock in clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)  # ends the client's readline; its thread closes
            except OSError:
                pass
        for thread in threads:
            if thread is not threading.current_thread():
                thread.join(JOIN_TIMEOUT_S)
        self.wake_w.close()
        self.wake_r.close()
