"""Readable event lines: what the simulator saw and did, for the demo and for debugging."""

import sys
import threading
import time

from . import wire


class EventLog:
    """Writes one time-stamped line per event to a stream; silent when the stream is None."""

    def __init__(self, stream=None):
        self.stream = stream
        self.lock = threading.Lock()

    def __call__(self, source, text):
        if self.stream is None:
            return
        now = time.time()
        stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % int(now * 1000 % 1000)
        with self.lock:
            try:
                self.stream.write("[%s] %s %s\n" % (stamp, source, text))
                self.stream.flush()
            except (OSError, ValueError):
                pass  # a closed terminal or log file must not stop the simulator


def stderr_log():
    return EventLog(sys.stderr)


def show_bytes(data, limit=80):
    """Item bytes for a human: CP949 text up to its NUL when it reads as such, else hex."""
    text = data[:-1] if data.endswith(b"\0") else data
    try:
        decoded = text.decode("cp949")
        if b"\0" not in text and decoded.isprintable():
            shown = '"%s"' % decoded
            return shown if len(shown) <= limit else shown[: limit - 4] + '..."'
    except UnicodeDecodeError:
        pass
    shown = data.hex().upper()
    return "0x" + (shown if len(shown) <= limit else shown[:limit] + "...")


def describe_message(message, hide_auth=True):
    """One line for a decoded message: command, its name, the head numbers and the items."""
    command = message["command"]
    name = wire.command_name(command)
    parts = ["%08X" % command + (" " + name if name else "")]
    parts.append("user_id=%d user_code=%d" % (message["user_id"], message["user_code"]))
    items = message.get("items", [])
    if command == wire.CMD_AUTH and hide_auth:
        parts.append("key of %d bytes" % sum(len(i) for i in items))
    elif items:
        parts.append("items: " + " ".join(show_bytes(i) for i in items))
    if message.get("error"):
        parts.append("ERROR: " + message["error"])
    return " ".join(parts)


def describe_stream(data):
    """What a write carries: each message in it, and the bytes of an incomplete one."""
    decoder = wire.StreamDecoder()
    parts = [describe_message(m) for m in decoder.feed(data)]
    if decoder.pending():
        parts.append("%d bytes of an incomplete message" % decoder.pending())
    return "; ".join(parts) if parts else "nothing"
