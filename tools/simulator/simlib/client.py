"""A small control client for Python callers (the self-tests, demo drivers)."""

import json
import socket


class ControlError(Exception):
    pass


class ControlClient:
    def __init__(self, port, timeout=130.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.reader = self.sock.makefile("rb")

    def call(self, cmd, **arguments):
        """Sends one request; returns the reply (ok true or false)."""
        request = dict(arguments, cmd=cmd)
        self.sock.sendall(json.dumps(request).encode("utf-8") + b"\n")
        line = self.reader.readline()
        if not line:
            raise ControlError("the simulator closed the control connection")
        return json.loads(line)

    def __call__(self, cmd, **arguments):
        """Like call, but a reply with ok false raises ControlError."""
        reply = self.call(cmd, **arguments)
        if not reply.get("ok"):
            raise ControlError("%s: %s" % (cmd, reply.get("error")))
        return reply

    def close(self):
        self.reader.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
