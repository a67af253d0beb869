"""The notification server: a loopback listener that accepts the client's connections, records
every message it receives, answers pings and sends scripted messages, with injected faults.

Each connection has one reader thread, which alone closes the socket: other threads ask it to
close through a wake-up socket, so that no thread ever uses a descriptor after it was closed.
All writes on a connection go through its send lock, so scripted messages and ping replies never
interleave.
"""

import selectors
import socket
import struct
import threading
import time

from . import pcap, wire
from .events import describe_message, describe_stream

MAX_RECORDS = 100000  # messages kept per server; the oldest are dropped beyond
SEND_TIMEOUT_S = 10  # a client that stops reading makes a send fail after this long
JOIN_TIMEOUT_S = 5


def now_ms():
    return int(time.time() * 1000)


class SimError(Exception):
    """A request the simulator cannot carry out; its text goes back to the caller."""


def _wake_pair():
    reader, writer = socket.socketpair()
    reader.setblocking(False)
    return reader, writer


class Connection:
    def __init__(self, server, number, sock, peer):
        self.server = server
        self.number = number
        self.sock = sock
        self.peer = peer
        self.opened = now_ms()
        self.closed = None  # time of the close, once closed
        self.closed_by = None
        self.is_closed = False
        self.pending = None  # "close" or "reset" once a close was asked for
        self.send_lock = threading.Lock()
        self.wake_r, self.wake_w = _wake_pair()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.flow = pcap.flow(sock, peer)  # records the traffic when a capture is written
        sock.settimeout(SEND_TIMEOUT_S)
        self.thread = threading.Thread(target=self._run, name="conn-%d" % number, daemon=True)

    def start(self):
        self.thread.start()

    def usable(self):
        return not self.is_closed and self.pending is None

    def info(self):
        return {
            "conn": self.number,
            "peer_port": self.peer[1],
            "opened": self.opened,
            "closed": self.closed,
            "closed_by": self.closed_by,
        }

    # Reader thread --------------------------------------------------------------------------

    def _run(self):
        decoder = wire.StreamDecoder()
        how = "simulator"
        sel = selectors.DefaultSelector()
        sel.register(self.wake_r, selectors.EVENT_READ)
        reading = False
        try:
            while how == "simulator":
                # A server that does not read leaves the client's bytes in the buffers, so that
                # the client's sends block once they are full.
                if self.server.reading != reading:
                    reading = self.server.reading
                    if reading:
                        sel.register(self.sock, selectors.EVENT_READ)
                    else:
                        sel.unregister(self.sock)
                ready = [key.fileobj for key, _ in sel.select()]
                if self.wake_r in ready:
                    if self.pending is not None:
                        break
                    try:
                        self.wake_r.recv(64)  # a poke: the reading setting changed
                    except OSError:
                        pass
                    continue
                try:
                    data = self.sock.recv(65536)
                except ConnectionResetError:
                    how = "peer-reset"
                    break
                except (socket.timeout, BlockingIOError, InterruptedError):
                    continue
                except OSError as error:
                    how = "error: %s" % error
                    break
                if not data:
                    how = "peer"
                    break
                self.flow.client_sent(data)
                for message in decoder.feed(data):
                    self._received(message)
                if decoder.broken:
                    how = "simulator (unreadable message)"
        finally:
            sel.close()
            self._finish(how, decoder)

    def _received(self, message):
        self.server.log(self.server.name, "conn %d <- %s" % (self.number, describe_message(message)))
        replied = False
        is_ping = message["command"] & 0xFFFFFF == wire.PING_CODE
        if is_ping and message["error"] is None and self.server.ping_reply:
            reply = wire.encode_head(
                self.server.ping_reply_command, user_id=message["user_id"], user_code=message["user_code"]
            )
            try:
                self.send(reply)
                replied = True
            except SimError:
                pass
        self.server._record(self, message, replied)

    def _drain(self, decoder):
        """Records what the client sent up to now: closing with unread bytes would be a reset."""
        try:
            self.sock.setblocking(False)
            while not decoder.broken:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.flow.client_sent(data)
                for message in decoder.feed(data):
                    self.server._record(self, message, False)
        except OSError:
            pass

    def _finish(self, how, decoder):
        with self.send_lock:
            if self.pending == "reset":
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                how = "simulator-reset"
            elif self.pending == "close":
                try:
                    self.sock.shutdown(socket.SHUT_WR)  # the FIN goes out first, whatever follows
                except OSError:
                    pass
                self._drain(decoder)
                how = "simulator"
            self.is_closed = True
            self.closed = now_ms()
            self.closed_by = how
            self.flow.closed(how)
            for s in (self.sock, self.wake_r, self.wake_w):
                try:
                    s.close()
                except OSError:
                    pass
        self.server._closed(self)

    # Any thread -----------------------------------------------------------------------------

    def _ask_close(self, how):
        # With send_lock held.
        if self.is_closed or self.pending is not None:
            return
        self.pending = how
        try:
            self.wake_w.send(b"x")
        except OSError:
            pass

    def poke(self):
        """Makes the reader look at the server's reading setting again."""
        with self.send_lock:
            if not self.is_closed:
                try:
                    self.wake_w.send(b"p")
                except OSError:
                    pass

    def close(self, reset=False, wait=True):
        """Closes with a FIN, or with a reset (RST) when reset is true; waits for the reader."""
        with self.send_lock:
            self._ask_close("reset" if reset else "close")
        if wait and threading.current_thread() is not self.thread:
            self.thread.join(JOIN_TIMEOUT_S)

    def send(self, data, trickle_ms=None, then=None):
        """Writes data (one write, or one byte at a time with trickle_ms between bytes).

        The server's armed close-after fault may cut the data and close the connection; then
        ("close" or "reset") closes it after the write. Returns (bytes sent, closed).
        """
        with self.send_lock:
            if not self.usable():
                raise SimError("connection %d is closed" % self.number)
            cut = self.server._take_close_after(len(data))
            if cut is not None:
                count, how = cut
                data = data[:count]
                then = how
            if trickle_ms is None:
                trickle_ms = self.server.trickle_ms
            self.flow.server_sent(data, None if trickle_ms is None else 1)
            try:
                if trickle_ms is None:
                    self.sock.sendall(data)
                else:
                    for i in range(len(data)):
                        self.sock.sendall(data[i : i + 1])
                        if i + 1 < len(data) and trickle_ms > 0:
                            time.sleep(trickle_ms / 1000.0)
            except OSError as error:
                raise SimError("send on connection %d failed: %s" % (self.number, error))
            if then is not None:
                self._ask_close(then)
        self.server.log(self.server.name, "conn %d -> %s (%d bytes%s%s)" % (
            self.number, describe_stream(data), len(data), ", one at a time" if trickle_ms is not None else "",
            _then_text(then)))
        if then is not None and threading.current_thread() is not self.thread:
            self.thread.join(JOIN_TIMEOUT_S)
        return len(data), then is not None


def _then_text(then):
    return {None: "", "close": ", then closed", "reset": ", then reset"}[then]


ACCEPT_ACTIONS = ("keep", "close", "reset")
CONNECT_MODES = ("complete", "hang")


class NotifyServer:
    """One listener and the connections it accepted, with what they received."""

    def __init__(self, sid, host="127.0.0.1", port=0, log=None):
        self.id = sid
        self.name = "server#%d" % sid
        self.host = host
        self.log = log or (lambda source, text: None)
        self.cond = threading.Condition()
        self.connections = []
        self.records = []
        self.message_count = 0
        self.command_counts = {}
        self.dropped = 0
        self.disconnects = 0
        self.ping_reply = True
        self.ping_reply_command = wire.PING_REPLY
        self.trickle_ms = None
        self.accept_action = "keep"
        self.reading = True
        self.connects = "complete"
        self.hold = None  # with connects "hang": (listener, filler)
        self.close_after_fault = None  # [bytes left, "close" or "reset"]
        self.listener = None
        self.accept_thread = None
        self.wake_r = self.wake_w = None
        self.port = port
        self.shut = False
        self.listen_lock = threading.Lock()
        self._listen(port)

    # Listening ------------------------------------------------------------------------------

    def _listen(self, port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind((self.host, port))
            listener.listen(16)
        except OSError as error:
            listener.close()
            raise SimError("cannot listen on %s:%d: %s" % (self.host, port, error))
        self.port = listener.getsockname()[1]
        self.listener = listener
        self.wake_r, self.wake_w = _wake_pair()
        self.accept_thread = threading.Thread(target=self._accept_loop, name=self.name, daemon=True)
        self.accept_thread.start()
        self.log(self.name, "listening on %s:%d" % (self.host, self.port))

    def _accept_loop(self):
        listener, wake_r = self.listener, self.wake_r
        sel = selectors.DefaultSelector()
        sel.register(listener, selectors.EVENT_READ)
        sel.register(wake_r, selectors.EVENT_READ)
        try:
            while True:
                ready = [key.fileobj for key, _ in sel.select()]
                if wake_r in ready:
                    break
                try:
                    sock, peer = listener.accept()
                except (BlockingIOError, InterruptedError, ConnectionAbortedError):
                    continue
                except OSError as error:  # out of descriptors, say: retry, without spinning
                    self.log(self.name, "accept failed: %s" % error)
                    time.sleep(0.05)
                    continue
                self._accepted(sock, peer)
        finally:
            sel.close()
            listener.close()
            wake_r.close()

    def _accepted(self, sock, peer):
        with self.cond:
            conn = Connection(self, len(self.connections) + 1, sock, peer)
            conn.start()  # before anyone can find it: closing joins its reader
            self.connections.append(conn)
            action = self.accept_action
            self.cond.notify_all()
        self.log(self.name, "conn %d accepted from %s:%d" % (conn.number, peer[0], peer[1]))
        if action != "keep":
            conn.close(reset=action == "reset", wait=False)

    def listening(self):
        return self.listener is not None

    def _hang_connects(self):
        """A listener with no room in its accept queue: one connection of the simulator's own
        fills it and is never accepted, so the kernel drops every later SYN and a client's
        connect waits until its own time-out. With listen_lock held, not listening."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((self.host, self.port))
            listener.listen(0)
            filler.settimeout(JOIN_TIMEOUT_S)
            filler.connect((self.host, self.port))
        except OSError as error:
            listener.close()
            filler.close()
            raise SimError("cannot hold connects on %s:%d: %s" % (self.host, self.port, error))
        self.hold = (listener, filler)
        self.log(self.name, "connects to %s:%d now hang" % (self.host, self.port))

    def _drop_hold(self):
        # With listen_lock held.
        if self.hold is not None:
            for s in self.hold:
                s.close()
            self.hold = None

    def stop_listening(self):
        """Closes the listening socket: new connections are refused until resume_listening."""
        with self.listen_lock:
            self._drop_hold()
            if self.listener is None:
                return
            self.wake_w.send(b"x")
            self.accept_thread.join(JOIN_TIMEOUT_S)
            self.wake_w.close()
            self.listener = None
        self.log(self.name, "stopped listening")

    def resume_listening(self):
        with self.listen_lock:
            if self.listener is None and not self.shut:
                self._drop_hold()
                if self.connects == "hang":
                    self._hang_connects()
                else:
                    self._listen(self.port)
        return self.port

    def _set_connects(self, mode):
        if mode == self.connects:
            return
        self.stop_listening()
        self.connects = mode
        self.resume_listening()

    # Records --------------------------------------------------------------------------------

    def _record(self, conn, message, replied):
        record = {
            "conn": conn.number,
            "t": now_ms(),
            "type": message["type"],
            "command": message["command"],
            "user_id": message["user_id"],
            "user_code": message["user_code"],
            "param": message["param"],
            "body_length": message["body_length"],
            "item_count": message["item_count"],
            "items": [
                {"length": len(item), "hex": item.hex().upper(), "text": _item_text(item)}
                for item in message["items"]
            ],
            "raw_hex": message["raw"].hex().upper(),
            "error": message["error"],
            "replied": replied,
        }
        with self.cond:
            record["seq"] = self.message_count
            self.message_count += 1
            self.command_counts[record["command"]] = self.command_counts.get(record["command"], 0) + 1
            self.records.append(record)
            if len(self.records) > MAX_RECORDS:
                drop = MAX_RECORDS // 10
                del self.records[:drop]
                self.dropped += drop
            self.cond.notify_all()

    def _closed(self, conn):
        with self.cond:
            self.disconnects += 1
            self.cond.notify_all()
        self.log(self.name, "conn %d closed by %s" % (conn.number, conn.closed_by))

    def received(self, first=0):
        with self.cond:
            return [r for r in self.records if r["seq"] >= first]

    def counts(self, command=None):
        with self.cond:
            return self._counts(command)

    def _counts(self, command):
        return {
            "messages": self.message_count if command is None else self.command_counts.get(command, 0),
            "connections": len(self.connections),
            "open": sum(1 for c in self.connections if not c.is_closed),
            "disconnects": self.disconnects,
        }

    def wait(self, timeout_ms, messages=None, command=None, connections=None, disconnects=None):
        """Waits until each given count is reached; returns (reached, counts)."""

        def reached():
            c = self._counts(command)
            return (
                (messages is None or c["messages"] >= messages)
                and (connections is None or c["connections"] >= connections)
                and (disconnects is None or c["disconnects"] >= disconnects)
            )

        with self.cond:
            self.cond.wait_for(lambda: self.shut or reached(), timeout_ms / 1000.0)
            return reached(), self._counts(command)

    def status(self):
        with self.cond:
            result = self._counts(None)
            result.update(
                {
                    "port": self.port,
                    "listening": self.listener is not None or self.hold is not None,
                    "reading": self.reading,
                    "connects": self.connects,
                    "dropped": self.dropped,
                    "ping_reply": self.ping_reply,
                    "conns": [c.info() for c in self.connections],
                }
            )
            return result

    # Sending and faults ---------------------------------------------------------------------

    def connection(self, number=None):
        """The connection with that number, or the latest one still open."""
        with self.cond:
            if number is None:
                for conn in reversed(self.connections):
                    if conn.usable():
                        return conn
                raise SimError("%s has no connected client" % self.name)
            if 1 <= number <= len(self.connections):
                return self.connections[number - 1]
            raise SimError("%s has no connection %d" % (self.name, number))

    def arm_close_after(self, count, reset=False):
        with self.cond:
            self.close_after_fault = [max(0, count), "reset" if reset else "close"]

    def _take_close_after(self, length):
        """How much of a write of length bytes may go out before the armed fault closes."""
        with self.cond:
            fault = self.close_after_fault
            if fault is None:
                return None
            if length < fault[0]:
                fault[0] -= length
                return None
            self.close_after_fault = None
            return fault[0], fault[1]

    def send(self, data, number=None, trickle_ms=None, then=None):
        conn = self.connection(number)
        sent, closed = conn.send(data, trickle_ms, then)
        return conn.number, sent, closed

    def close(self, number=None, reset=False):
        conn = self.connection(number)
        conn.close(reset=reset)
        return conn.number

    def configure(self, ping_reply=None, ping_reply_command=None, trickle_ms=False, accept=None, read=None,
                  connects=None):
        if connects is not None:
            if connects not in CONNECT_MODES:
                raise SimError("connects must be one of %s" % ", ".join(CONNECT_MODES))
            self._set_connects(connects)
        if read is not None:
            with self.cond:
                self.reading = bool(read)
                conns = list(self.connections)
            for conn in conns:
                conn.poke()
        with self.cond:
            if ping_reply is not None:
                self.ping_reply = bool(ping_reply)
            if ping_reply_command is not None:
                self.ping_reply_command = ping_reply_command & 0xFFFFFFFF
            if trickle_ms is not False:
                self.trickle_ms = trickle_ms
            if accept is not None:
                if accept not in ACCEPT_ACTIONS:
                    raise SimError("accept must be one of %s" % ", ".join(ACCEPT_ACTIONS))
                self.accept_action = accept

    def shutdown(self):
        with self.cond:
            if self.shut:
                return
            self.shut = True  # ends the waits of control requests
            self.cond.notify_all()
        self.stop_listening()
        with self.cond:
            conns = list(self.connections)
        for conn in conns:
            conn.close()
        self.log(self.name, "closed")


def _item_text(item):
    text = item.split(b"\0", 1)[0]
    return text.decode("cp949", errors="backslashreplace")
