"""The notification server through the control protocol, against a plain socket client."""

import json
import socket
import time
import unittest

from support import SimulatorCase, eventually, nothing_arrives, recv_exactly, recv_until_closed
from test_wire import EMPTY_PING, LOGIN

from simlib.client import ControlClient, ControlError

PING_FROM_1234 = b"01" b"10F00000" b"00000004D2" b"000007" b"0000000000000000" b"00000000" b"00"
PING_REPLY_TO_1234 = b"01" b"00F00000" b"00000004D2" b"000007" b"0000000000000000" b"00000000" b"00"
# Notification 0x13000201 to user 5 with the items "홍길동" (CP949, NUL) and the bytes 00 FF.
NOTIFY = (
    b"01" b"13000201" b"0000000005" b"000000" b"0000000000000000" b"00000019" b"02"
    b"00000007" b"\xc8\xab\xb1\xe6\xb5\xbf\0"
    b"00000002" b"\x00\xff"
)
NOTIFY_REQUEST = {"command": "0x13000201", "user_id": 5, "items": ["홍길동", {"hex": "00FF"}]}


class ReceiveTest(SimulatorCase):
    def test_messages_are_recorded_in_order_with_their_items(self):
        server = self.open_server()
        client = self.connect(server["port"])
        before = int(time.time() * 1000)
        client.sendall(LOGIN[:30])
        client.sendall(LOGIN[30:] + EMPTY_PING)
        self.control("wait", id=server["id"], messages=2)
        reply = self.control("received", id=server["id"])
        login, ping = reply["messages"]
        self.assertEqual((login["seq"], login["conn"], login["command"], login["user_id"], login["user_code"]),
                         (0, 1, 0x13000001, 1234, 7))
        self.assertEqual([i["hex"] for i in login["items"]], ["3032313233343536373800", "3100", "3000"])
        self.assertEqual([i["text"] for i in login["items"]], ["0212345678", "1", "0"])
        self.assertEqual([i["length"] for i in login["items"]], [11, 2, 2])
        self.assertEqual(bytes.fromhex(login["raw_hex"]), LOGIN)
        self.assertIsNone(login["error"])
        self.assertEqual(ping["seq"], 1)
        self.assertTrue(before <= login["t"] <= ping["t"] <= int(time.time() * 1000))
        self.assertEqual(self.control("received", id=server["id"], **{"from": 1})["messages"][0]["seq"], 1)

    def test_korean_item_text_is_read_as_cp949(self):
        server = self.open_server()
        client = self.connect(server["port"])
        client.sendall(NOTIFY)
        self.control("wait", id=server["id"], messages=1)
        items = self.control("received", id=server["id"])["messages"][0]["items"]
        self.assertEqual(items[0]["text"], "홍길동")
        self.assertEqual(items[1]["hex"], "00FF")

    def test_unreadable_message_is_recorded_and_the_connection_closed(self):
        server = self.open_server()
        client = self.connect(server["port"])
        bad = EMPTY_PING[:2] + b"0013000a" + EMPTY_PING[10:]
        client.sendall(bad)
        self.assertEqual(recv_until_closed(client), b"")
        message = self.control("received", id=server["id"])["messages"][0]
        self.assertEqual((message["command"], message["error"]), (0, "CMD MSG IS 0"))
        self.assertFalse(message["replied"])

    def test_body_that_does_not_decode_keeps_earlier_items(self):
        server = self.open_server()
        client = self.connect(server["port"])
        client.sendall(b"01" b"13000201" b"0000000000" b"000000" b"0000000000000000" b"00000014" b"02"
                       b"00000002AB" b"00000009XY")
        self.control("wait", id=server["id"], messages=1)
        message = self.control("received", id=server["id"])["messages"][0]
        self.assertEqual([i["text"] for i in message["items"]], ["AB"])
        self.assertIn("does not fit", message["error"])


class PingTest(SimulatorCase):
    def test_ping_is_answered_with_a_reply_head(self):
        server = self.open_server()
        client = self.connect(server["port"])
        client.sendall(PING_FROM_1234)
        self.assertEqual(recv_exactly(client, 52), PING_REPLY_TO_1234)
        self.control("wait", id=server["id"], messages=1)
        self.assertTrue(self.control("received", id=server["id"])["messages"][0]["replied"])

    def test_silent_server_stops_answering_and_resumes(self):
        server = self.open_server()
        client = self.connect(server["port"])
        self.control("silent", id=server["id"])
        client.sendall(PING_FROM_1234)
        self.control("wait", id=server["id"], messages=1)
        self.assertTrue(nothing_arrives(client))
        self.assertFalse(self.control("received", id=server["id"])["messages"][0]["replied"])
        self.control("silent", id=server["id"], on=False)
        client.sendall(PING_FROM_1234)
        self.assertEqual(recv_exactly(client, 52), PING_REPLY_TO_1234)

    def test_reply_command_and_switch_at_open(self):
        server = self.open_server(ping_reply_command="0xFFF00000")
        client = self.connect(server["port"])
        client.sendall(PING_FROM_1234)
        self.assertEqual(recv_exactly(client, 52)[:10], b"01FFF00000")
        quiet = self.open_server(ping_reply=False)
        client = self.connect(quiet["port"])
        client.sendall(PING_FROM_1234)
        self.control("wait", id=quiet["id"], messages=1)
        self.assertTrue(nothing_arrives(client))

    def test_other_commands_are_not_answered(self):
        server = self.open_server()
        client = self.connect(server["port"])
        client.sendall(LOGIN)
        self.control("wait", id=server["id"], messages=1)
        self.assertTrue(nothing_arrives(client))


class SendTest(SimulatorCase):
    def setUp(self):
        super().setUp()
        self.server = self.open_server()
        self.client = self.connect(self.server["port"])
        self.control("wait", id=self.server["id"], connections=1)

    def send(self, **request):
        return self.control("send", id=self.server["id"], **request)

    def test_scripted_message_bytes(self):
        reply = self.send(**NOTIFY_REQUEST)
        self.assertEqual((reply["conn"], reply["bytes"], reply["closed"]), (1, len(NOTIFY), False))
        self.assertEqual(recv_exactly(self.client, len(NOTIFY)), NOTIFY)

    def test_two_messages_in_one_write(self):
        self.send(messages=[NOTIFY_REQUEST, {"command": "0x00F00000"}])
        reply = b"01" b"00F00000" b"0000000000" b"000000" b"0000000000000000" b"00000000" b"00"
        self.assertEqual(recv_exactly(self.client, len(NOTIFY) + 52), NOTIFY + reply)

    def test_altered_messages(self):
        cases = [
            # (request, bytes on the wire)
            ({"raw_hex": "41420043"}, b"AB\0C"),
            ({"command": 0x13000201, "fields": {"command": "0013000a"}}, EMPTY_PING.replace(b"10F00000", b"0013000a")),
            ({"command": 0x13000201, "item_count": 0, "body_length": 16},
             b"01" b"13000201" b"0000000000" b"000000" b"0000000000000000" b"00000010" b"00"),
            ({"command": 0x13000201, "items": [{"text": "ABCD", "nul": False}], "truncate": 3},
             b"01" b"13000201" b"0000000000" b"000000" b"0000000000000000" b"0000000C" b"01" b"00000004A"),
            ({"command": 0x13000201, "items": [{"text": "가", "encoding": "utf-8"}]},
             b"01" b"13000201" b"0000000000" b"000000" b"0000000000000000" b"0000000C" b"01" b"00000004"
             b"\xea\xb0\x80\0"),
            ({"command": 1, "type": 2, "user_code": -1, "param": "0xFFFFFFFFFFFFFFFF"},
             b"02" b"00000001" b"0000000000" b"FFFFFF" b"FFFFFFFFFFFFFFFF" b"00000000" b"00"),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.send(**request)
                self.assertEqual(recv_exactly(self.client, len(expected)), expected)

    def test_trickle_delivers_one_byte_at_a_time(self):
        # The reply comes once every byte is out: read while the simulator writes.
        request = dict(NOTIFY_REQUEST, cmd="send", id=self.server["id"], trickle=True, trickle_ms=5)
        self.control.sock.sendall(json.dumps(request).encode() + b"\n")
        reads = []
        while sum(map(len, reads)) < len(NOTIFY):
            reads.append(self.client.recv(4096))
            self.assertTrue(reads[-1])
        self.assertTrue(json.loads(self.control.reader.readline())["ok"])
        self.assertEqual(b"".join(reads), NOTIFY)
        # One write would arrive in one or two reads; a byte per write in many.
        self.assertGreater(len(reads), len(NOTIFY) // 3)

    def test_trickle_set_on_the_server_applies_to_ping_replies(self):
        self.control("set", id=self.server["id"], trickle=True, trickle_ms=5)
        self.client.sendall(PING_FROM_1234)
        reads = []
        while sum(map(len, reads)) < 52:
            reads.append(self.client.recv(4096))
        self.assertEqual(b"".join(reads), PING_REPLY_TO_1234)
        self.assertGreater(len(reads), 52 // 3)

    def test_then_close_and_then_reset(self):
        reply = self.send(then="close", **NOTIFY_REQUEST)
        self.assertTrue(reply["closed"])
        self.assertEqual(recv_until_closed(self.client), NOTIFY)
        second = self.connect(self.server["port"])
        self.control("wait", id=self.server["id"], connections=2)
        self.send(then="reset", command=1)
        with self.assertRaises(ConnectionResetError):
            time.sleep(0.1)
            recv_until_closed(second)

    def test_send_errors_leave_the_control_connection_usable(self):
        cases = [
            ({"command": 1, "conn": 7}, "no connection 7"),
            ({"items": ["x"]}, "'command' is required"),
            ({"command": "x1"}, "must be a number"),
            ({"command": 1, "items": [{"hex": "0"}]}, "not hexadecimal"),
            ({"command": 1, "items": [{"text": "홍", "encoding": "ascii"}]}, "cannot be encoded"),
            ({"command": 1, "truncate": 53}, "out of range"),
            ({"command": 1, "then": "later"}, "close or reset"),
            ({"messages": []}, "non-empty list"),
            ({"command": 1, "items": "ABC"}, "'items' must be a list"),
            ({"command": 1, "fields": "0013000a"}, "'fields' must be an object"),
        ]
        for request, error in cases:
            with self.subTest(request=request):
                reply = self.control.call("send", id=self.server["id"], **request)
                self.assertFalse(reply["ok"])
                self.assertIn(error, reply["error"])
        self.assertTrue(self.control("hello")["ok"])


class FaultTest(SimulatorCase):
    def test_close_after_counts_bytes_across_writes(self):
        server = self.open_server()
        client = self.connect(server["port"])
        self.control("wait", id=server["id"], connections=1)
        self.control("close_after", id=server["id"], bytes=60)
        first = self.control("send", id=server["id"], command=1)
        self.assertEqual((first["bytes"], first["closed"]), (52, False))
        second = self.control("send", id=server["id"], command=2)
        self.assertEqual((second["bytes"], second["closed"]), (8, True))
        self.assertEqual(len(recv_until_closed(client)), 60)
        status = self.control("status", id=server["id"])
        self.assertEqual((status["open"], status["conns"][0]["closed_by"]), (0, "simulator"))

    def test_close_after_applies_to_ping_replies_and_can_reset(self):
        server = self.open_server()
        client = self.connect(server["port"])
        self.control("close_after", id=server["id"], bytes=20, reset=True)
        client.sendall(PING_FROM_1234)
        data = recv_exactly(client, 20)
        self.assertEqual(data, PING_REPLY_TO_1234[:20])
        with self.assertRaises(ConnectionResetError):
            recv_until_closed(client)

    def test_close_after_zero_closes_at_the_next_write(self):
        server = self.open_server()
        client = self.connect(server["port"])
        self.control("wait", id=server["id"], connections=1)
        self.control("close_after", id=server["id"], bytes=0)
        self.assertEqual(self.control("send", id=server["id"], command=1)["bytes"], 0)
        self.assertEqual(recv_until_closed(client), b"")

    def test_close_and_reset_now(self):
        server = self.open_server()
        closed = self.connect(server["port"])
        reset = self.connect(server["port"])
        self.control("wait", id=server["id"], connections=2)
        self.assertEqual(self.control("close", id=server["id"], conn=1)["conn"], 1)
        self.assertEqual(self.control("reset", id=server["id"])["conn"], 2)  # the latest open one
        self.assertEqual(recv_until_closed(closed), b"")
        with self.assertRaises(ConnectionResetError):
            recv_until_closed(reset)
        status = self.control("status", id=server["id"])
        self.assertEqual([c["closed_by"] for c in status["conns"]], ["simulator", "simulator-reset"])
        reply = self.control.call("send", id=server["id"], command=1)
        self.assertEqual((reply["ok"], reply["error"]), (False, "server#%d has no connected client" % server["id"]))

    def test_stop_and_resume_listening(self):
        server = self.open_server()
        kept = self.connect(server["port"])
        self.control("wait", id=server["id"], connections=1)  # accepted, not still in the backlog
        self.control("stop_listening", id=server["id"])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", server["port"]), timeout=2)
        self.assertFalse(self.control("status", id=server["id"])["listening"])
        self.control("send", id=server["id"], command=1)  # the accepted connection stays
        self.assertEqual(len(recv_exactly(kept, 52)), 52)
        self.assertEqual(self.control("resume_listening", id=server["id"])["port"], server["port"])
        self.connect(server["port"])
        self.assertEqual(self.control("wait", id=server["id"], connections=2)["connections"], 2)

    def test_accept_actions(self):
        server = self.open_server(accept="reset")
        client = self.connect(server["port"])
        with self.assertRaises(ConnectionResetError):
            time.sleep(0.1)
            recv_until_closed(client)
        self.control("set", id=server["id"], accept="close")
        self.assertEqual(recv_until_closed(self.connect(server["port"])), b"")
        self.control("set", id=server["id"], accept="keep")
        self.connect(server["port"])
        self.control("wait", id=server["id"], connections=3, disconnects=2)
        self.assertEqual(self.control("status", id=server["id"])["open"], 1)
        self.assertFalse(self.control.call("set", id=server["id"], accept="later")["ok"])


class WaitTest(SimulatorCase):
    def test_wait_times_out_with_the_counts(self):
        server = self.open_server()
        started = time.monotonic()
        reply = self.control.call("wait", id=server["id"], connections=1, timeout_ms=100)
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual((reply["ok"], reply["error"], reply["connections"]), (False, "timed out", 0))

    def test_wait_for_a_command_and_for_disconnects(self):
        server = self.open_server(ping_reply=False)  # unread replies would make the close a reset
        client = self.connect(server["port"])
        client.sendall(EMPTY_PING + LOGIN + EMPTY_PING)
        reply = self.control("wait", id=server["id"], messages=2, command=0x10F00000)
        self.assertEqual(reply["messages"], 2)
        self.assertFalse(self.control.call("wait", id=server["id"], messages=2, command=0x13000001,
                                           timeout_ms=50)["ok"])
        client.close()
        self.assertEqual(self.control("wait", id=server["id"], disconnects=1)["disconnects"], 1)
        self.assertEqual(self.control("status", id=server["id"])["conns"][0]["closed_by"], "peer")

    def test_peer_reset_is_seen(self):
        server = self.open_server()
        client = self.connect(server["port"])
        self.control("wait", id=server["id"], connections=1)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        client.close()
        self.control("wait", id=server["id"], disconnects=1)
        self.assertEqual(self.control("status", id=server["id"])["conns"][0]["closed_by"], "peer-reset")


class ControlTest(SimulatorCase):
    def test_bad_requests(self):
        cases = [
            (b"not json\n", "bad JSON"),
            (b"[1]\n", "a request is a JSON object"),
            (b'{"cmd": "nosuch"}\n', "unknown command"),
            (b'{"cmd": "status", "id": 999}\n', "no server with id 999"),
            (b'{"cmd": "status"}\n', "'id' is required"),
        ]
        for line, error in cases:
            with self.subTest(line=line):
                self.control.sock.sendall(line)
                reply = json.loads(self.control.reader.readline())
                self.assertFalse(reply["ok"])
                self.assertIn(error, reply["error"])

    def test_servers_close_with_their_control_connection(self):
        other = ControlClient(self.control_server.port)
        server = other("open_server")
        self.connect(server["port"])
        other.close()
        self.assertTrue(eventually(lambda: not self.control.call("status", id=server["id"])["ok"]))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", server["port"]), timeout=2)

    def test_info_and_server_ids_are_not_mixed_up(self):
        server = self.open_server()
        with self.assertRaises(ControlError):
            self.control("set_info", id=server["id"], code=500)


if __name__ == "__main__":
    unittest.main()
