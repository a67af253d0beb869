"""An in-process simulator and plain-socket helpers for the self-tests."""

import os
import socket
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from simlib.client import ControlClient  # noqa: E402
from simlib.control import ControlServer, Simulator  # noqa: E402
from simlib.events import EventLog  # noqa: E402


class SimulatorCase(unittest.TestCase):
    """One simulator for the class; a fresh control connection for every test."""

    @classmethod
    def setUpClass(cls):
        cls.simulator = Simulator(EventLog(None))
        cls.control_server = ControlServer(cls.simulator)

    @classmethod
    def tearDownClass(cls):
        cls.simulator.shutdown()
        cls.control_server.shutdown()

    def setUp(self):
        self.control = ControlClient(self.control_server.port, timeout=20)
        self.addCleanup(self.control.close)

    def open_server(self, **options):
        return self.control("open_server", **options)

    def connect(self, port):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(sock.close)
        return sock


def recv_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_until_closed(sock, limit=1 << 20):
    """Every byte until the peer closes; raises ConnectionResetError on a reset."""
    data = b""
    while len(data) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    return data


def nothing_arrives(sock, seconds=0.3):
    sock.settimeout(seconds)
    try:
        sock.recv(1)  # a byte or the end of the stream
        return False
    except socket.timeout:
        return True
    finally:
        sock.settimeout(5)


def eventually(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()
