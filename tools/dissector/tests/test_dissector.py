"""orvsock.lua under tshark, on a capture that the simulator wrote with --pcap.

One simulator run writes one capture of five connections, each opened by a client on a plain
socket that logs in first (as the library does, so that the heuristic can find the connection):
  session  login with two lines, login with key, caller-id and SMS in Korean, a ping and its
           reply, two messages in one segment, one message delivered one byte per segment;
  refused  every form the library refuses, each followed in the same segment by a message
           that must still decode, and forms it accepts but that are flagged;
  split    two messages cut into two segments at every byte;
  text     every CP949 character, bytes that are not CP949, a NUL inside a text;
  garbage  messages changed at random, in random segments.
tshark then reads it with the port preference, with the heuristic alone, and through Decode
As; the TCP framing itself is checked against what the client sent and received.
"""

import hashlib
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(os.path.dirname(HERE))
DISSECTOR = os.path.join(TOOLS, "dissector", "orvsock.lua")
SIMULATOR = os.path.join(TOOLS, "simulator")
sys.path.insert(0, SIMULATOR)

from simlib import wire  # noqa: E402
from simlib.client import ControlClient  # noqa: E402

MAX_BODY = 1048576
USER_ID, USER_CODE = 20261222, 7
KEY = "demo-authentication-key"
CID, SMS = 0x13000201, 0x13000301
CLIENT, SERVER = "client", "server"
ERROR, WARN = "error", "warning"


def cp949(text):
    return text.encode("cp949") + b"\0"


def shown(data):
    """How the dissector should show an item's bytes: without its final NUL, CP949 decoded,
    every byte that does not convert (and a NUL inside) as \\xNN."""
    if data.endswith(b"\0"):
        data = data[:-1]
    return data.decode("cp949", "backslashreplace").replace("\0", "\\x00")


def every_cp949_character():
    chars = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x41, 0xFF):
            try:
                chars.append(bytes([lead, trail]).decode("cp949"))
            except UnicodeDecodeError:
                pass
    return "".join(chars)


class Client:
    """A plain-socket client: writes what the test says, reads everything the server sends."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sent = b""
        self.received = bytearray()
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.cond:
                self.received += data
                self.cond.notify_all()
            if not data:
                return

    def send(self, data):
        self.sock.sendall(data)
        self.sent += data

    def wait_received(self, count, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.received) >= count, timeout):
                raise AssertionError("received %d of %d bytes" % (len(self.received), count))

    def close(self):
        """An orderly close: FIN from the client once all was read, then the server's FIN."""
        self.sock.shutdown(socket.SHUT_WR)
        self.reader.join(10)
        self.sock.close()


def login(lines=(("0212345678", "1", "1"),)):
    items = [cp949(text) for line in lines for text in line]
    return wire.encode_message(wire.CMD_LOGIN, items, user_id=USER_ID, user_code=USER_CODE)


def message(command, *texts, **head):
    return wire.encode_message(command, [cp949(t) for t in texts], **head)


class Capture:
    """Runs the simulator with --pcap, drives the connections and remembers what each carried:
    expected[name] is the list of (direction, command, item texts) in stream order."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "orvsock.pcap")
        port_file = os.path.join(folder, "orvsim.port")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SIMULATOR, "orvsim.py"), "run", "--port-file", port_file,
             "--pcap", self.path], stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 15
            while not os.path.exists(port_file):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise AssertionError("the simulator did not start")
                time.sleep(0.02)
            with open(port_file) as stream:
                self.control = ControlClient(int(stream.read()), timeout=30)
            self.ports, self.clients, self.expected, self.refused, self.server_bytes = {}, {}, {}, [], {}
            self.session()
            self.refused_forms()
            self.split()
            self.text()
            self.garbage()
            self.control("quit")
            self.process.wait(15)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()

    def open(self, name):
        server = self.control("open_server")
        client = Client(server["port"])
        self.ports[name], self.clients[name] = server["port"], client
        self.expected[name] = []
        return server["id"], client

    def client_sends(self, name, server, data, expect):
        client = self.clients[name]
        client.send(data)
        self.expected[name] += [(CLIENT,) + e for e in expect]
        self.control("wait", id=server, messages=sum(1 for d, _, _ in self.expected[name] if d == CLIENT))

    def server_sends(self, name, server, expect, **request):
        reply = self.control("send", id=server, **request)
        self.server_wrote(name, expect, reply["bytes"])

    def server_wrote(self, name, expect, count):
        """The server wrote count bytes holding the messages expect: wait until they arrived."""
        self.expected[name] += [(SERVER,) + e for e in expect]
        self.server_bytes[name] = self.server_bytes.get(name, 0) + count
        self.clients[name].wait_received(self.server_bytes[name])

    def finish(self, name, server):
        self.clients[name].close()
        self.control("wait", id=server, disconnects=1)

    def session(self):
        server, _ = self.open("session")
        lines = (("0212345678", "1", "1"), ("0311112222", "0", "1"))
        self.client_sends("session", server, login(lines),
                          [(wire.CMD_LOGIN, [t for line in lines for t in line])])
        self.client_sends("session", server, message(wire.CMD_AUTH, KEY, user_id=USER_ID, user_code=USER_CODE),
                          [(wire.CMD_AUTH, ["********"])])
        caller = ["0212345678", "01098765432", "홍길동"]
        self.server_sends("session", server, [(CID, caller)], command=CID, items=caller)
        sms = ["0212345678", "01098765432", "안녕하세요, 회의는 3시입니다."]
        self.server_sends("session", server, [(SMS, sms)], command=SMS, items=sms)
        # The ping: the simulator answers it with a ping reply of its own.
        self.client_sends("session", server, wire.encode_message(wire.CMD_PING, user_id=USER_ID, user_code=USER_CODE),
                          [(wire.CMD_PING, [])])
        self.server_wrote("session", [(wire.PING_REPLY, [])], wire.HEAD_SIZE)
        two = [(CID, ["0212345678", "0101111", "김철수"]), (SMS, ["0212345678", "0102222", "두 번째"])]
        self.server_sends("session", server, two,
                          messages=[{"command": c, "items": items} for c, items in two])
        slow = ["0212345678", "01012345678", "한 바이트씩"]
        self.server_sends("session", server, [(SMS, slow)], command=SMS, items=slow, trickle=True, trickle_ms=0)
        self.finish("session", server)

    def refused_forms(self):
        """Each refused form and a message after it in one segment. self.refused lists
        (name, the expert abbreviations expected on the first message)."""
        server, _ = self.open("refused")
        self.client_sends("refused", server, login(), [(wire.CMD_LOGIN, ["0212345678", "1", "1"])])
        overrun_body = wire.encode_item(cp949("abc")) + b"00000010" + b"BBBB"  # 16 bytes claimed, 4 left
        overrun = wire.encode_head(SMS, body_length=len(overrun_body), item_count=2) + overrun_body
        forms = [
            ("lower-case command", {"command": 0x1300000A, "fields": {"command": "1300000a"}, "items": ["x"]},
             (0, ["x"]), {"orvsock.not_hex": ERROR, "orvsock.refused": ERROR}),
            ("body length not hexadecimal", {"command": CID, "items": ["lost"], "fields": {"body_length": "0000000g"}},
             (CID, []), {"orvsock.not_hex": ERROR, "orvsock.refused": ERROR, "orvsock.resync": WARN}),
            ("items without a body", {"command": CID, "items": [], "item_count": 1},
             (CID, []), {"orvsock.refused": ERROR}),
            ("a body without items", {"command": CID, "items": [{"hex": "00000008" + "41" * 8}], "item_count": 0},
             (CID, []), {"orvsock.refused": ERROR}),
            ("an item that overruns the body", {"raw_hex": overrun.hex()},
             (SMS, ["abc"]), {"orvsock.item.overrun": ERROR}),
            ("a body longer than the library accepts", {"command": SMS, "items": [], "item_count": 1,
                                                         "body_length": MAX_BODY + 1},
             (SMS, []), {"orvsock.too_long": ERROR}),
            # Accepted by the library, but flagged.
            ("a colon in the command", {"command": 0x1300201, "fields": {"command": "1300:201"}, "items": ["c"]},
             (0x1300201, ["c"]), {"orvsock.odd_chars": WARN}),
            ("a user identifier that is not hexadecimal", {"command": CID, "fields": {"user_id": "00000000-1"},
                                                          "items": ["u"]},
             (CID, ["u"]), {"orvsock.not_hex": ERROR}),
            ("bytes after the last item", {"command": CID, "items": ["t", {"hex": "EEEE"}], "item_count": 1},
             (CID, ["t"]), {"orvsock.trailing": WARN}),
        ]
        # After a head whose length cannot be believed the next head is searched for: here it
        # starts the next segment, or starts in this one and ends in the next.
        too_long = wire.encode_head(SMS, body_length=MAX_BODY + 1, item_count=1)
        for name, cut in (("a body too long, the next message in the next segment", 0),
                          ("a body too long, the next head cut by the segment's end", 30)):
            forms.append((name, {"raw_hex": too_long.hex()}, (SMS, []), {"orvsock.too_long": ERROR}, cut))
        for name, form, first, experts, *cut in forms:
            after = ["after " + name]
            if cut:
                rest = message(SMS, *after)
                self.server_sends("refused", server, [first], raw_hex=form["raw_hex"] + rest[: cut[0]].hex())
                self.server_sends("refused", server, [(SMS, after)], raw_hex=rest[cut[0] :].hex())
            else:
                self.server_sends("refused", server, [first, (SMS, after)],
                                  messages=[form, {"command": SMS, "items": after}])
            self.refused.append((name, experts))
        # The largest body accepted: from the client, as the control line cannot carry it.
        big = b"x" * (MAX_BODY - 8 - 1) + b"\0"
        self.client_sends("refused", server, wire.encode_message(CID, [big]) + message(SMS, "after the largest body"),
                          [(CID, [shown(big)]), (SMS, ["after the largest body"])])
        self.finish("refused", server)

    def split(self):
        server, _ = self.open("split")
        self.client_sends("split", server, login(), [(wire.CMD_LOGIN, ["0212345678", "1", "1"])])
        first = ["0212345678", "01098765432", "홍길동"]
        stream = message(CID, *first) + message(SMS, "끝")
        self.split_stream = stream
        for cut in range(1, len(stream)):
            self.server_sends("split", server, [], raw_hex=stream[:cut].hex())
            self.server_sends("split", server, [(CID, first), (SMS, ["끝"])], raw_hex=stream[cut:].hex())
        self.finish("split", server)

    def text(self):
        server, _ = self.open("text")
        self.client_sends("text", server, login(), [(wire.CMD_LOGIN, ["0212345678", "1", "1"])])
        self.every_char = every_cp949_character()
        not_cp949 = b"A\x80B\xc9\xa1C\xb0 D\xff\xa2\xe8\xb0\0"  # \xb0 last: cut off by the NUL
        nul_inside = b"ab\0cd\0"
        items = [cp949(self.every_char), not_cp949, nul_inside, b""]
        self.text_items = [shown(item) for item in items]
        self.server_sends("text", server, [(SMS, self.text_items)], command=SMS,
                          items=[{"hex": item.hex()} for item in items])
        self.finish("text", server)


    def garbage(self):
        """Messages with bytes changed, cut, repeated or added at random (a fixed seed), in random
        segments: whatever a capture holds, the dissector must not fail."""
        server, _ = self.open("garbage")
        self.client_sends("garbage", server, login(), [(wire.CMD_LOGIN, ["0212345678", "1", "1"])])
        rng = random.Random(1212)
        alphabet = b"0123456789ABCDEF" * 4 + b"abcdef:;<=>?@\0 \xb0\xa1\xff\x80"
        stream = b""
        for _ in range(400):
            data = bytearray(message(rng.choice([CID, SMS, wire.CMD_AUTH, wire.CMD_LOGIN]),
                                     *(rng.choice(["0212345678", "홍길동", "", "x" * 40]) for _ in range(rng.randint(0, 4)))))
            for _ in range(rng.randint(0, 3)):
                data[rng.randrange(len(data))] = rng.choice(alphabet if rng.random() < 0.8 else range(256))
            if rng.random() < 0.2:
                data = data[: rng.randrange(len(data))]
            if rng.random() < 0.1:
                start = rng.randrange(len(data) + 1)
                data[start:start] = data[start : start + rng.randint(1, 60)]
            stream += bytes(data)
        position = 0
        while position < len(stream):
            size = rng.randint(1, 300)
            self.server_sends("garbage", server, [], raw_hex=stream[position : position + size].hex())
            position += size
        self.finish("garbage", server)


# tshark's JSON --------------------------------------------------------------------------------


SEVERITY = {"8388608": "error", "6291456": "warning", "4194304": "note", "2097152": "chat"}


def walk(node, found):
    """Collects, in document order, item texts and expert-info abbreviations of one message."""
    if isinstance(node, list):
        for child in node:
            walk(child, found)
    elif isinstance(node, dict):
        for key, value in node.items():
            if key == "orvsock.item.text":
                found["texts"] += value if isinstance(value, list) else [value]
            elif key == "_ws.expert":
                for expert in value if isinstance(value, list) else [value]:
                    for abbr in (k for k in expert if k.startswith("orvsock.")):
                        found["experts"][abbr] = SEVERITY.get(expert.get("_ws.expert.severity"), "?")
                    found["messages"] += [expert.get("_ws.expert.message")]
            walk(value, found)


def tshark(capture, *options):
    """Per TCP stream: a list of messages (direction, command, item texts, experts, fields)."""
    run = subprocess.run(
        ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", capture, "-T", "json", "--no-duplicate-keys",
         "-J", "tcp orvsock"] + list(options),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if run.returncode != 0:
        raise AssertionError("tshark failed: %s" % run.stderr.decode(errors="replace"))
    streams = {}
    for frame in json.loads(run.stdout):
        layers = frame["_source"]["layers"]
        messages = layers.get("orvsock")
        if messages is None:
            continue
        stream = int(layers["tcp"]["tcp.stream"])
        for message in messages if isinstance(messages, list) else [messages]:
            found = {"texts": [], "experts": {}, "messages": []}
            walk(message, found)
            streams.setdefault(stream, []).append({
                "src": int(layers["tcp"]["tcp.srcport"]),
                "command": int(message["orvsock.command"], 16),
                "name": message.get("orvsock.command.name"),
                "texts": found["texts"],
                "experts": found["experts"],
                "expert_messages": found["messages"],
                "fields": message,
            })
    return streams


def digest(data):
    return hashlib.sha1(bytes(data)).hexdigest()


def brief(expected):
    """(direction, command, texts) with long texts as their length and digest: a failure then
    prints a readable difference."""
    return [(d, c, [t if len(t) < 300 else "%d characters, sha1 %s" % (len(t), hashlib.sha1(t.encode()).hexdigest())
                    for t in texts]) for d, c, texts in expected]


def reduced(messages, ports):
    """What a list of decoded messages says, in the form Capture.expected has."""
    return brief([(SERVER if m["src"] in ports else CLIENT, m["command"], m["texts"]) for m in messages])


CAPTURE = None
FOLDER = None


def setUpModule():
    global CAPTURE, FOLDER
    if shutil.which("tshark") is None:  # a missing tool fails the run instead of passing it silently
        raise AssertionError("tshark is not installed: bash tools/setup.sh installs it")
    version = subprocess.run(["tshark", "-v"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    if "with Lua" not in version:
        raise AssertionError("this tshark runs no Lua dissectors:\n" + version)
    FOLDER = tempfile.mkdtemp(prefix="orvsock-dissector-")
    CAPTURE = Capture(FOLDER)


def tearDownModule():
    if FOLDER is not None:
        shutil.rmtree(FOLDER, ignore_errors=True)


class DissectorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.capture = CAPTURE
        ports = cls.capture.ports
        cls.by_port = tshark(cls.capture.path, "-o", "orvsock.ports:" + ",".join(str(p) for p in ports.values()))
        # tcp.stream numbers follow the order in which the connections were opened.
        cls.stream = {name: number for number, name in enumerate(ports)}

    def decoded(self, name, streams=None):
        return (streams or self.by_port).get(self.stream[name], [])

    def assertDecodedAsSent(self, name, streams=None):
        got = reduced(self.decoded(name, streams), set(self.capture.ports.values()))
        self.assertEqual(brief(self.capture.expected[name]), got)

    def test_session_messages_are_named_and_their_items_readable(self):
        self.assertDecodedAsSent("session")
        names = [m["name"] for m in self.decoded("session")]
        self.assertEqual(["Login", "Login with key", "Caller-id", "SMS", "Ping", "Ping reply", "Caller-id", "SMS",
                          "SMS"], names)
        for m in self.decoded("session"):
            self.assertEqual({}, m["experts"], m["name"])

    def test_login_shows_head_fields_and_lines(self):
        login = self.decoded("session")[0]["fields"]
        self.assertEqual((str(USER_ID), str(USER_CODE), "0", "1", "6"),
                         (login["orvsock.user_id"], login["orvsock.user_code"], login["orvsock.param"],
                          login["orvsock.type"], login["orvsock.item_count"]))
        self.assertEqual(6 * 8 + 11 + 2 + 2 + 11 + 2 + 2, int(login["orvsock.body_length"]))
        self.assertEqual(52 + 78, int(login["orvsock.message_length"]))
        lines = login["orvsock.line_tree"]
        self.assertEqual(["0212345678", "0311112222"], login["orvsock.line"])
        self.assertEqual([("1", "1"), ("0", "1")], [(line["orvsock.line.cid"], line["orvsock.line.sms"])
                                                   for line in lines])

    def test_key_is_masked_unless_the_preference_shows_it(self):
        auth = self.decoded("session")[1]
        self.assertEqual("********", auth["fields"]["orvsock.auth_key"])
        self.assertNotIn(KEY, json.dumps(auth["fields"], ensure_ascii=False))
        shown_key = tshark(self.capture.path, "-o", "orvsock.show_key:TRUE", "-o",
                           "orvsock.ports:%d" % self.capture.ports["session"])
        auth = shown_key[self.stream["session"]][1]
        self.assertEqual((KEY, [KEY]), (auth["fields"]["orvsock.auth_key"], auth["texts"]))

    def test_ping_and_reply_carry_the_low_24_bits_for_the_host(self):
        ping, reply = self.decoded("session")[4:6]
        self.assertEqual(("0xf00000", "0xf00000"), (ping["fields"]["orvsock.code"], reply["fields"]["orvsock.code"]))
        self.assertEqual("0", reply["fields"]["orvsock.item_count"])

    def test_two_messages_in_one_segment_and_one_byte_per_segment(self):
        run = subprocess.run(
            ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", CAPTURE.path, "-o",
             "orvsock.ports:%d" % CAPTURE.ports["session"], "-Y", "orvsock && tcp.stream == %d" % self.stream["session"],
             "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|", "-e", "orvsock.command.name", "-e", "tcp.len",
             "-e", "tcp.segment.count"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
        frames = [line.split("\t") for line in run.stdout.decode().splitlines()]
        two = [(CID, ["0212345678", "0101111", "김철수"]), (SMS, ["0212345678", "0102222", "두 번째"])]
        self.assertIn(["Caller-id|SMS", str(sum(len(message(c, *texts)) for c, texts in two)), ""], frames)
        self.assertEqual(["SMS", "1", str(len(message(SMS, "0212345678", "01012345678", "한 바이트씩")))], frames[-1])

    def test_split_at_every_byte(self):
        self.assertDecodedAsSent("split")
        self.assertEqual(1 + 2 * (len(self.capture.split_stream) - 1), len(self.decoded("split")))
        for m in self.decoded("split"):
            self.assertEqual({}, m["experts"])

    def test_each_refused_form_is_flagged_and_the_next_message_decodes(self):
        self.assertDecodedAsSent("refused")
        decoded = self.decoded("refused")[1:]
        for i, (name, experts) in enumerate(self.capture.refused):
            with self.subTest(form=name):
                flagged, after = decoded[2 * i], decoded[2 * i + 1]
                self.assertEqual(experts, flagged["experts"], flagged["expert_messages"])
                self.assertEqual(({}, ["after " + name]), (after["experts"], after["texts"]))
        largest, after = decoded[-2:]
        self.assertEqual(({}, MAX_BODY), (largest["experts"], int(largest["fields"]["orvsock.body_length"])))
        self.assertEqual(["after the largest body"], after["texts"])

    def test_refusals_name_the_library_log_line(self):
        decoded = self.decoded("refused")[1:]
        lines = {name: " / ".join(m["expert_messages"]) for (name, _), m in zip(self.capture.refused, decoded[::2])}
        self.assertIn("CMD MSG IS 0", lines["lower-case command"])
        self.assertIn("BODY READ FAIL", lines["items without a body"])
        self.assertIn("CMD MSG CNT=0, LEN != 0", lines["a body without items"])
        self.assertIn("keeps the 1 items before it", lines["an item that overruns the body"])
        self.assertIn("at most 1048576", lines["a body longer than the library accepts"])

    def test_info_column_names_each_refused_message(self):
        run = subprocess.run(
            ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", CAPTURE.path, "-o",
             "orvsock.ports:%d" % CAPTURE.ports["refused"], "-Y", "orvsock && tcp.srcport == %d" % CAPTURE.ports["refused"],
             "-T", "fields", "-e", "_ws.col.Info"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
        infos = run.stdout.decode().splitlines()
        refusals = 6  # the first forms, each with its next message in one segment
        for (name, _), info in zip(self.capture.refused[:refusals], infos):
            with self.subTest(form=name):
                self.assertTrue(info.startswith("Refused ") or "[item overruns the body]" in info, info)
                self.assertTrue(info.endswith("SMS: after " + name), info)

    def test_cp949_text_every_character_and_escapes(self):
        self.assertDecodedAsSent("text")
        sms = self.decoded("text")[1]
        self.assertEqual(self.capture.every_char, sms["texts"][0])
        # Only the byte that does not convert is escaped: the next one may start a character.
        self.assertEqual(["A\\x80B\\xc9\uc8a7\\xb0 D\\xff\\xa2\u761f", "ab\\x00cd", ""], sms["texts"][1:])
        self.assertEqual({"orvsock.item.not_cp949": "note", "orvsock.item.nul": "warning"}, sms["experts"])

    def test_mutated_messages_raise_no_lua_error(self):
        for options in ([], ["-o", "orvsock.ports:%d" % self.capture.ports["garbage"]]):
            run = subprocess.run(
                ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", self.capture.path, "-Y", "_ws.lua.error"]
                + options, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual((0, ""), (run.returncode, run.stdout.decode()), run.stderr.decode())
        decoded = self.decoded("garbage")
        self.assertGreater(len(decoded), 50)
        self.assertTrue(any(m["experts"] for m in decoded))

    def test_heuristic_finds_every_connection_without_the_port(self):
        by_shape = tshark(self.capture.path)
        for name in self.stream:
            if name == "garbage":
                continue  # what is decoded there depends on where the heuristic starts
            with self.subTest(connection=name):
                self.assertDecodedAsSent(name, by_shape)

    def test_decode_as_and_notification_code_preferences(self):
        port = self.capture.ports["session"]
        decoded = tshark(self.capture.path, "--disable-heuristic", "orvsock_tcp", "-d",
                         "tcp.port==%d,orvsock" % port, "-o", "orvsock.cid_code:000999", "-o",
                         "orvsock.sms_code:201")
        self.assertEqual({self.stream["session"]}, set(decoded))
        self.assertDecodedAsSent("session", decoded)
        names = [m["name"] for m in decoded[self.stream["session"]]]
        self.assertEqual(["SMS", "Notification 0x000301"], names[2:4])


class CaptureFramingTest(unittest.TestCase):
    """The simulator's pcap as a packet analyser sees it: checksums right, no sequence problems,
    and each direction's bytes exactly what the client sent and received."""

    @classmethod
    def setUpClass(cls):
        cls.capture = CAPTURE

    def tshark_text(self, *options):
        run = subprocess.run(["tshark", "-n", "-r", self.capture.path] + list(options), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=60, check=True)
        return run.stdout.decode()

    def test_no_checksum_or_sequence_problems(self):
        problems = self.tshark_text(
            "-o", "tcp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE", "-Y",
            "tcp.analysis.flags || tcp.checksum.status == 2 || ip.checksum.status == 2 || tcp.flags.reset == 1")
        self.assertEqual("", problems)
        handshakes = self.tshark_text("-Y", "tcp.flags.syn == 1 && tcp.flags.ack == 0", "-T", "fields", "-e",
                                      "tcp.dstport")
        self.assertEqual(sorted(self.capture.ports.values()), sorted(int(p) for p in handshakes.split()))
        fins = self.tshark_text("-Y", "tcp.flags.fin == 1", "-T", "fields", "-e", "tcp.stream")
        self.assertEqual(sorted(2 * list(range(len(self.capture.ports)))), sorted(int(s) for s in fins.split()))

    def test_each_direction_holds_the_bytes_of_the_connection(self):
        options = []
        for number in range(len(self.capture.ports)):
            options += ["-z", "follow,tcp,raw,%d" % number]
        text = self.tshark_text("-q", *options)
        blocks = text.split("===================================================================")
        follows = {}
        for block in blocks:
            for line in block.splitlines():
                if line.startswith("Filter: tcp.stream eq "):
                    follows[int(line.split()[-1])] = block
        self.assertEqual(len(self.capture.ports), len(follows))
        for number, name in enumerate(self.capture.ports):
            follow = follows[number]
            with self.subTest(connection=name):
                client = self.capture.clients[name]
                sent, received = b"", b""
                for line in follow.splitlines():
                    if line.startswith("\t"):
                        received += bytes.fromhex(line.strip())
                    elif line and all(c in "0123456789abcdef" for c in line):
                        sent += bytes.fromhex(line)
                # Digests: a difference between megabytes would take minutes to print.
                self.assertEqual((len(client.sent), digest(client.sent), len(client.received), digest(client.received)),
                                 (len(sent), digest(sent), len(received), digest(received)))


if __name__ == "__main__":
    unittest.main()
