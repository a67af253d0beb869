"""The simulator as a program: foreground, background start and stop, signals, standalone mode."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from support import ROOT, eventually, recv_exactly

from simlib.client import ControlClient
from simlib.control import Simulator
from simlib.script import load

ORVSIM = os.path.join(ROOT, "orvsim.py")


def run(*args, timeout=30):
    return subprocess.run([sys.executable, ORVSIM, *args], capture_output=True, text=True, timeout=timeout)


def read_port(path):
    with open(path) as stream:
        return int(stream.read())


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.port_file = os.path.join(self.folder.name, "orvsim.port")

    def foreground(self, *args):
        process = subprocess.Popen([sys.executable, ORVSIM, "--port-file", self.port_file, *args],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(process.wait)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        first = process.stdout.readline()
        return process, int(re.fullmatch(r"orvsim control port (\d+)\n", first).group(1))

    def test_help_describes_modes_and_commands(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for word in ("start", "stop", "serve", "open_server", "close_after", "set_info", "fail_504"):
            self.assertIn(word, result.stdout)

    def test_foreground_prints_and_writes_the_port_and_ends_on_quit(self):
        process, port = self.foreground()
        self.assertEqual(read_port(self.port_file), port)
        with ControlClient(port) as control:
            self.assertEqual(control("hello")["pid"], process.pid)
            control("quit")
        self.assertEqual(process.wait(10), 0)
        self.assertFalse(os.path.exists(self.port_file))

    def test_signals_end_it_cleanly(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum):
                process, port = self.foreground()
                with ControlClient(port) as control:
                    server = control("open_server")
                    control.sock.sendall(b'{"cmd": "wait", "id": %d, "connections": 1, "timeout_ms": 60000}\n'
                                         % server["id"])
                    time.sleep(0.1)
                    started = time.monotonic()
                    process.send_signal(signum)
                    self.assertEqual(process.wait(10), 0)
                    self.assertLess(time.monotonic() - started, 5)  # the pending wait did not hold it
                self.assertFalse(os.path.exists(self.port_file))

    def test_lifetime_bounds_a_forgotten_simulator(self):
        process, _ = self.foreground("--lifetime", "0.5")
        self.assertEqual(process.wait(10), 0)

    def test_start_and_stop_in_the_background(self):
        started = run("start", "--port-file", self.port_file)
        self.assertEqual(started.returncode, 0, started.stderr)
        port = read_port(self.port_file)
        with ControlClient(port) as control:
            pid = control("hello")["pid"]
        self.assertIn("pid %d" % pid, started.stdout)
        # A second start replaces the first simulator.
        again = run("start", "--port-file", self.port_file)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertTrue(eventually(lambda: not os.path.exists("/proc/%d" % pid) or
                                   open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z"))
        stopped = run("stop", "--port-file", self.port_file)
        self.assertEqual((stopped.returncode, stopped.stdout.strip()), (0, "orvsim stopped"))
        self.assertFalse(os.path.exists(self.port_file))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=2)
        self.assertTrue(os.path.exists(self.port_file + ".log"))
        self.assertEqual(run("stop", "--port-file", self.port_file).stdout.strip(), "orvsim was not running")

    def test_stop_leaves_a_process_that_took_over_a_stale_pid(self):
        # A simulator that was killed leaves its pid file; by the time of the stop another process
        # may hold that number, and the stop must not signal it.
        other = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        self.addCleanup(lambda: other.poll() is None and other.kill())
        self.addCleanup(other.wait)
        with open(self.port_file + ".pid", "w") as stream:
            stream.write("%d\n" % other.pid)
        begun = time.monotonic()
        stopped = run("stop", "--port-file", self.port_file)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertIsNone(other.poll())
        self.assertFalse(os.path.exists(self.port_file + ".pid"))
        # Nor does it wait out its time-outs for a process that is not the simulator.
        self.assertLess(time.monotonic() - begun, 5)

    def test_busy_control_port_fails_the_start(self):
        busy = socket.socket()
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        result = run("start", "--port-file", self.port_file, "--control-port", str(busy.getsockname()[1]))
        self.assertEqual(result.returncode, 1)
        self.assertIn("ended at start", result.stderr)


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def script(self, *steps):
        path = os.path.join(self.folder.name, "script.jsonl")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("# a comment line\n\n")
            for step in steps:
                stream.write(json.dumps(step, ensure_ascii=False) + "\n")
        return path

    def serve(self, script):
        process = subprocess.Popen([sys.executable, ORVSIM, "serve", "--script", script, "--seconds", "20"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        lines = []
        while not any("connection-information service" in line for line in lines):
            lines.append(process.stdout.readline())
            if not lines[-1]:
                self.fail("serve ended early: %s" % process.stderr.read())
        http_port = int(re.search(r"http://127.0.0.1:(\d+)/", lines[-1]).group(1))
        return process, http_port, lines

    def test_script_drives_the_standalone_server(self):
        script = self.script(
            {"cmd": "wait", "connections": 1, "timeout_ms": 10000},
            {"cmd": "say", "text": "client connected"},
            {"cmd": "repeat", "times": 2, "steps": [{"cmd": "send", "command": "0x13000201", "items": ["홍길동"]}]},
            {"cmd": "wait", "messages": 1, "timeout_ms": 10000},
            {"cmd": "sleep", "ms": 50},
            {"cmd": "quit"},
        )
        process, http_port, lines = self.serve(script)
        # Find the server the way the library does: from the information service.
        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=5)
        conn.request("POST", "/info")
        body = conn.getresponse().read()
        conn.close()
        port = int(re.search(rb"<port>(\d+)</port>", body).group(1))
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(client.close)
        message = (b"01" b"13000201" b"0000000000" b"000000" b"0000000000000000" b"0000000F" b"01"
                   b"00000007" b"\xc8\xab\xb1\xe6\xb5\xbf\0")
        self.assertEqual(recv_exactly(client, 2 * len(message)), 2 * message)
        client.sendall(b"01" b"10F00000" b"0000000000" b"000000" b"0000000000000000" b"00000000" b"00")
        self.assertEqual(process.wait(20), 0)
        output = "".join(lines) + process.stdout.read()
        for text in ("POST /info -> 200", "accepted from", "script client connected", 'items: "홍길동"',
                     "<- 10F00000 PING", "-> 00F00000 PING-REPLY", "script finished"):
            self.assertIn(text, output)

    def test_failed_step_ends_with_an_error(self):
        process, _, _ = self.serve(self.script({"cmd": "wait", "connections": 1, "timeout_ms": 100}))
        self.assertEqual(process.wait(20), 1)
        self.assertIn("line 3: wait failed: timed out", process.stdout.read())

    def test_example_script_names_known_commands(self):
        steps = load(os.path.join(ROOT, "examples", "demo.jsonl"))
        self.assertTrue(steps)
        for number, step in steps:
            with self.subTest(line=number):
                self.assertTrue(hasattr(Simulator, "cmd_" + step["cmd"]) or step["cmd"] in ("sleep", "say", "repeat"))

    def test_bad_script_is_refused_before_serving(self):
        result = run("serve", "--script", self.script({"nocmd": 1}))
        self.assertEqual(result.returncode, 1)
        self.assertIn("a step is an object with a \"cmd\"", result.stderr)


if __name__ == "__main__":
    unittest.main()
