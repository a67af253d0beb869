"""The pcap writer: a file that a packet analyser reads back as the TCP conversation it was."""

import os
import socket
import struct
import tempfile
import unittest

from support import SimulatorCase, recv_exactly

from simlib import pcap, wire

SYN, FIN, RST, ACK = 0x02, 0x01, 0x04, 0x10


def ones_complement_ok(data):
    """A header whose checksum is right sums to 0xFFFF in ones' complement."""
    if len(data) % 2:
        data += b"\0"
    total = 0
    for i in range(0, len(data), 2):
        total += (data[i] << 8) | data[i + 1]
        total = (total & 0xFFFF) + (total >> 16)
    return total == 0xFFFF


def read_capture(path):
    """The packets of a pcap file: dicts of the TCP fields, checked for framing on the way."""
    with open(path, "rb") as stream:
        data = stream.read()
    magic, major, minor, _, _, snaplen, linktype = struct.unpack("<IHHiIII", data[:24])
    assert (magic, major, minor, linktype) == (0xA1B2C3D4, 2, 4, 1), "not a pcap file of Ethernet frames"
    packets, pos, last = [], 24, (0, 0)
    while pos < len(data):
        sec, usec, caplen, length = struct.unpack("<IIII", data[pos : pos + 16])
        frame = data[pos + 16 : pos + 16 + caplen]
        pos += 16 + caplen
        assert caplen == length <= snaplen and usec < 1000000 and (sec, usec) >= last
        last = (sec, usec)
        assert frame[12:14] == b"\x08\x00"
        ip, tcp_and_payload = frame[14:34], frame[34:]
        assert ip[0] == 0x45 and ip[9] == socket.IPPROTO_TCP and ones_complement_ok(ip)
        assert struct.unpack("!H", ip[2:4])[0] == 20 + len(tcp_and_payload)
        pseudo = ip[12:20] + struct.pack("!BBH", 0, socket.IPPROTO_TCP, len(tcp_and_payload))
        assert ones_complement_ok(pseudo + tcp_and_payload), "bad TCP checksum"
        sport, dport, seq, ack, offset, flags = struct.unpack("!HHIIBB", tcp_and_payload[:14])
        packets.append({"sport": sport, "dport": dport, "seq": seq, "ack": ack, "flags": flags,
                        "payload": tcp_and_payload[(offset >> 4) * 4 :], "mac": frame[6:12]})
    return packets


def follow(packets, client_port):
    """Checks the numbering of one connection and returns (client bytes, server bytes, flags of
    the last packets)."""
    handshake = packets[:3]
    assert [p["flags"] for p in handshake] == [SYN, SYN | ACK, ACK]
    isn = {"c": handshake[0]["seq"], "s": handshake[1]["seq"]}
    assert handshake[1]["ack"] == (isn["c"] + 1) & 0xFFFFFFFF
    nxt = {"c": (isn["c"] + 1) & 0xFFFFFFFF, "s": (isn["s"] + 1) & 0xFFFFFFFF}
    data = {"c": b"", "s": b""}
    for p in packets[2:]:
        side, other = ("c", "s") if p["sport"] == client_port else ("s", "c")
        assert p["seq"] == nxt[side], "a gap or an overlap in the sequence numbers"
        if p["flags"] & ACK:
            assert p["ack"] == nxt[other], "an acknowledgement of data not yet sent, or late"
        data[side] += p["payload"]
        nxt[side] = (nxt[side] + len(p["payload"]) + (1 if p["flags"] & FIN else 0)) & 0xFFFFFFFF
    return data["c"], data["s"]


class WriterTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="orvsim-pcap-")
        self.path = os.path.join(folder, "out.pcap")
        self.addCleanup(lambda: (os.path.exists(self.path) and os.remove(self.path), os.rmdir(folder)))
        self.writer = pcap.PcapWriter(self.path)
        self.addCleanup(self.writer.close)

    def packets(self):
        self.writer.close()
        return read_capture(self.path)

    def test_a_conversation_numbered_as_a_stack_would(self):
        flow = self.writer.flow(("127.0.0.1", 40000), ("127.0.0.1", 5000))
        big = bytes(range(256)) * 300  # 76800 bytes: more than one IPv4 packet holds
        flow.client_sent(b"login")
        flow.server_sent(big)
        flow.server_sent(b"slow", segment=1)
        flow.closed("peer")
        packets = self.packets()
        self.assertEqual((b"login", big + b"slow"), follow(packets, 40000))
        server_segments = [len(p["payload"]) for p in packets if p["sport"] == 5000 and p["payload"]]
        self.assertEqual([pcap.MSS, len(big) - pcap.MSS, 1, 1, 1, 1], server_segments)
        # Every segment is acknowledged by its receiver right after it.
        for i, p in enumerate(packets):
            if p["payload"]:
                self.assertEqual((ACK, p["sport"]), (packets[i + 1]["flags"], packets[i + 1]["dport"]))
        # The client closes first: its FIN, the server's FIN, the client's last ACK.
        self.assertEqual([(40000, FIN | ACK), (5000, FIN | ACK), (40000, ACK)],
                         [(p["sport"], p["flags"]) for p in packets[-3:]])
        self.assertEqual({b"\x02\x00\x00\x00\x00\x01"}, {p["mac"] for p in packets if p["sport"] == 40000})

    def test_the_end_of_a_connection_as_the_simulator_reports_it(self):
        server_fin = [("server", FIN | ACK), ("client", FIN | ACK), ("server", ACK)]
        cases = [
            ("peer-reset", [("client", RST | ACK)]),
            ("simulator-reset", [("server", RST | ACK)]),
            ("simulator", server_fin),
            ("simulator (unreadable message)", server_fin),
            ("error: [Errno 110] Connection timed out", []),
        ]
        for number, (how, _) in enumerate(cases):
            flow = self.writer.flow(("127.0.0.1", 40001 + 100 * number), ("127.0.0.1", 5000))
            flow.client_sent(b"x")
            flow.closed(how)
            flow.closed(how)  # a second report of the same end adds nothing
            flow.server_sent(b"after the end")  # nor does anything after it
        packets = self.packets()
        for number, (how, expected) in enumerate(cases):
            with self.subTest(how=how):
                port = 40001 + 100 * number
                mine = [p for p in packets if port in (p["sport"], p["dport"])]
                self.assertEqual((b"x", b""), follow(mine, port))
                ends = [("client" if p["sport"] == port else "server", p["flags"]) for p in mine[5:]]
                self.assertEqual(expected, ends)

    def test_a_socket_already_gone_or_no_capture_records_nothing(self):
        pcap.start(self.path + ".other")
        self.addCleanup(os.remove, self.path + ".other")
        self.addCleanup(pcap.stop)
        gone = socket.socket()
        gone.close()
        self.assertIs(pcap.NO_FLOW, pcap.flow(gone, ("127.0.0.1", 1)))
        pcap.stop()
        with socket.socket() as unbound:
            self.assertIs(pcap.NO_FLOW, pcap.flow(unbound, ("127.0.0.1", 1)))
        self.assertEqual(24, os.path.getsize(self.path + ".other"))  # the file header alone


class SimulatorCaptureTest(SimulatorCase):
    """A server of the simulator records its connection when a capture is being written."""

    def test_what_went_both_ways_is_in_the_file(self):
        folder = tempfile.mkdtemp(prefix="orvsim-pcap-")
        path = os.path.join(folder, "sim.pcap")
        pcap.start(path)
        self.addCleanup(lambda: (pcap.stop(), os.remove(path), os.rmdir(folder)))
        server = self.open_server()
        sock = self.connect(server["port"])
        login = wire.encode_message(wire.CMD_LOGIN, [b"0212345678\0", b"1\0", b"1\0"])
        ping = wire.encode_head(wire.CMD_PING)
        sock.sendall(login + ping)
        self.control("wait", id=server["id"], messages=2)
        notice = self.control("send", id=server["id"], command="0x13000201", items=["홍길동"])
        received = recv_exactly(sock, 52 + notice["bytes"])
        self.control("close", id=server["id"])
        self.assertEqual(b"", sock.recv(1))
        sock.close()
        self.control("wait", id=server["id"], disconnects=1)
        pcap.stop()
        packets = read_capture(path)
        client_port = packets[0]["sport"]
        self.assertEqual(server["port"], packets[0]["dport"])
        self.assertEqual((login + ping, received), follow(packets, client_port))
        self.assertEqual(wire.encode_head(wire.PING_REPLY), received[:52])
        self.assertEqual(FIN | ACK, packets[-3]["flags"])
        self.assertEqual(server["port"], packets[-3]["sport"])


if __name__ == "__main__":
    unittest.main()
