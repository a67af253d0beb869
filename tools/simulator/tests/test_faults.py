"""Faults of time and size: information services that never answer, answer late, drip or send
a large reply; notification servers that do not read and listeners whose connects never
complete. Each is checked with plain sockets and measured clocks."""

import socket
import time

from support import SimulatorCase, eventually, recv_until_closed

REQUEST = b"GET /conninfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def elapsed_since(start):
    return time.monotonic() - start


class InfoFaultTest(SimulatorCase):
    def setUp(self):
        super().setUp()
        self.server = self.open_server()
        self.info = self.control("open_info", server=self.server["id"])

    def set(self, **settings):
        return self.control("set_info", id=self.info["id"], **settings)

    def ask(self):
        sock = self.connect(self.info["port"])
        sock.sendall(REQUEST)
        return sock

    def last_request(self):
        return self.control("info_requests", id=self.info["id"])["requests"][-1]

    def test_hang_records_the_request_and_never_answers(self):
        self.set(hang=True)
        sock = self.ask()
        self.control("wait_info", id=self.info["id"], requests=1, timeout_ms=5000)
        sock.settimeout(1.0)
        with self.assertRaises(socket.timeout):
            sock.recv(1)
        self.assertIsNone(self.last_request()["outcome"], "still under way")
        # The client's close ends the hold, and the record says who went first.
        sock.close()
        self.assertTrue(eventually(lambda: self.last_request()["outcome"] == "client-closed"))
        self.assertIsNotNone(self.last_request()["ended"])

    def test_a_closed_service_ends_a_hold(self):
        self.set(hang=True)
        sock = self.ask()
        self.control("wait_info", id=self.info["id"], requests=1, timeout_ms=5000)
        self.control("close_info", id=self.info["id"])
        sock.settimeout(5.0)
        start = time.monotonic()
        self.assertEqual(recv_until_closed(sock), b"")
        self.assertLess(elapsed_since(start), 2.0)

    def test_delay_answers_after_that_long(self):
        self.set(delay_ms=600)
        start = time.monotonic()
        sock = self.ask()
        sock.settimeout(5.0)
        first = sock.recv(1)
        took = elapsed_since(start)
        self.assertEqual(first, b"H")
        self.assertGreaterEqual(took, 0.55)
        self.assertLess(took, 3.0)
        reply = first + recv_until_closed(sock)
        self.assertIn(b"<port>%d</port>" % self.server["port"], reply)
        self.assertTrue(eventually(lambda: self.last_request()["outcome"] == "answered"))

    def test_a_client_that_leaves_during_a_delay_gets_nothing(self):
        self.set(delay_ms=60000)
        sock = self.ask()
        self.control("wait_info", id=self.info["id"], requests=1, timeout_ms=5000)
        sock.close()
        self.assertTrue(eventually(lambda: self.last_request()["outcome"] == "client-closed"))

    def test_drip_writes_the_answer_a_few_bytes_at_a_time(self):
        self.set(drip_ms=100, drip_bytes=2)
        sock = self.ask()
        sock.settimeout(5.0)
        start = time.monotonic()
        got = b""
        while elapsed_since(start) < 0.75:
            got += sock.recv(1024)
        # About 2 bytes per 100 ms: far from the whole answer, but more than one write.
        self.assertGreaterEqual(len(got), 6)
        self.assertLessEqual(len(got), 24)
        self.assertTrue(b"HTTP/1.1 200 OK".startswith(got[:15]))
        sock.close()
        self.assertTrue(eventually(lambda: self.last_request()["outcome"] == "client-closed"))

    def test_pad_bytes_make_a_large_reply_that_still_names_the_server(self):
        size = 16 * 1024 * 1024
        self.set(pad_bytes=size)
        sock = self.ask()
        sock.settimeout(10.0)
        reply = recv_until_closed(sock, limit=size + 4096)
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d" % len(body), head)
        self.assertGreater(len(body), size)
        self.assertIn(b"<port>%d</port>\r\n</quro_data>\r\n" % self.server["port"], body[:300])
        self.assertEqual(body[300:].strip(b" "), b"")

    def test_bad_fault_settings_are_refused(self):
        for settings in ({"delay_ms": -1}, {"drip_bytes": 0}, {"pad_bytes": 1 << 40}, {"drip_ms": "x"}):
            with self.subTest(settings=settings):
                self.assertFalse(self.control.call("set_info", id=self.info["id"], **settings)["ok"])


class NotifyFaultTest(SimulatorCase):
    def test_a_server_that_does_not_read_blocks_a_large_send(self):
        server = self.open_server(read=False)
        sock = self.connect(server["port"])
        sock.setblocking(False)
        sent = 0
        chunk = b"0" * 65536
        deadline = time.monotonic() + 5
        idle_since = None
        # Write until the buffers are full: the writes then stop going through.
        while time.monotonic() < deadline:
            try:
                sent += sock.send(chunk)
                idle_since = None
            except BlockingIOError:
                idle_since = idle_since or time.monotonic()
                if elapsed_since(idle_since) > 0.5:
                    break
                time.sleep(0.01)
        self.assertIsNotNone(idle_since, "the buffers never filled")
        self.assertLess(sent, 64 * 1024 * 1024)
        status = self.control("status", id=server["id"])
        self.assertEqual((status["reading"], status["messages"]), (False, 0))
        # Reading again takes in what waited: the bytes are no valid message, so the server
        # drops the connection once it has read them.
        self.control("set", id=server["id"], read=True)
        self.control("wait", id=server["id"], disconnects=1, timeout_ms=5000)

    def test_reading_again_records_what_waited(self):
        server = self.open_server(read=False)
        sock = self.connect(server["port"])
        ping = b"0110F00000" b"00000004D2" b"000007" b"0000000000000000" b"00000000" b"00"
        sock.sendall(ping)
        time.sleep(0.3)
        self.assertEqual(self.control("status", id=server["id"])["messages"], 0)
        self.control("set", id=server["id"], read=True)
        reply = self.control("wait", id=server["id"], messages=1, timeout_ms=5000)
        self.assertEqual(reply["messages"], 1)
        sock.settimeout(5)
        self.assertEqual(sock.recv(10), b"0100F00000", "the ping is answered once read")

    def test_hanging_connects_wait_for_the_client_time_out(self):
        server = self.open_server(connects="hang")
        self.assertEqual(self.control("status", id=server["id"])["connects"], "hang")
        for attempt in range(2):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.addCleanup(sock.close)
            sock.settimeout(1.0)
            start = time.monotonic()
            with self.assertRaises(socket.timeout, msg="attempt %d" % attempt):
                sock.connect(("127.0.0.1", server["port"]))
            self.assertGreaterEqual(elapsed_since(start), 0.9)
        self.assertEqual(self.control("status", id=server["id"])["connections"], 0)
        # Back to complete: the same port accepts again.
        self.control("set", id=server["id"], connects="complete")
        self.connect(server["port"])
        self.control("wait", id=server["id"], connections=1, timeout_ms=5000)

    def test_refused_connects_modes(self):
        server = self.open_server()
        self.assertFalse(self.control.call("set", id=server["id"], connects="sometimes")["ok"])
