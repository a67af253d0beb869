"""Writes the notification servers' traffic as a pcap file that a packet analyser opens.

Nothing is captured from the network (that would need privileges): every connection the
simulator accepts is written out as the TCP conversation it was, with Ethernet, IPv4 and TCP
heads of our own making. The handshake, the bytes each side wrote (each write of the
simulator is one segment, each recv of what the client sent is one segment; a write larger
than one IPv4 packet is cut), an acknowledgement of every segment by its receiver, and the
close (FIN in both directions, or the RST of the side that reset) all carry sequence and
acknowledgement numbers as a real stack would number them, and correct checksums.
"""

import random
import socket
import struct
import threading
import time

LINKTYPE_ETHERNET = 1
SNAPLEN = 262144
MSS = 65495  # the most payload one IPv4 packet holds behind 20-byte IPv4 and TCP heads
WINDOW = 65535

FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10

CLIENT, SERVER = 0, 1
# Locally administered addresses: 02:00:00:00:00:01 is the client, ...:02 the server.
_MACS = (b"\x02\x00\x00\x00\x00\x01", b"\x02\x00\x00\x00\x00\x02")


def _checksum(data):
    """The Internet checksum (RFC 1071) of data."""
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _address(ip):
    try:
        return socket.inet_aton(ip)
    except OSError:
        return socket.inet_aton("127.0.0.1")


class _End:
    """One side of a connection: its address and the next sequence number it will send."""

    def __init__(self, address, mac):
        self.ip = _address(address[0])
        self.port = address[1]
        self.mac = mac
        self.seq = random.getrandbits(32)


class Flow:
    """One TCP connection as the capture tells it. Calls come from the connection's threads;
    every one holds the writer's lock while it numbers and writes its packets."""

    def __init__(self, writer, client, server):
        self._writer = writer
        self._ends = (_End(client, _MACS[CLIENT]), _End(server, _MACS[SERVER]))
        self._closed = False
        with writer.lock:
            c, s = self._ends
            self._packet(CLIENT, SYN, ack=False)
            c.seq = (c.seq + 1) & 0xFFFFFFFF
            self._packet(SERVER, SYN | ACK)
            s.seq = (s.seq + 1) & 0xFFFFFFFF
            self._packet(CLIENT, ACK)

    def client_sent(self, data):
        self._data(CLIENT, data, MSS)

    def server_sent(self, data, segment=None):
        """segment: at most this many bytes a segment (1 for a write made byte by byte)."""
        self._data(SERVER, data, min(segment or MSS, MSS))

    def closed(self, how):
        """The end of the connection, as orvsim's connection reports it in closed_by."""
        with self._writer.lock:
            if self._closed:
                return
            self._closed = True
            if how == "peer-reset":
                self._packet(CLIENT, RST | ACK)
            elif how == "simulator-reset":
                self._packet(SERVER, RST | ACK)
            elif how == "peer":
                self._fin_exchange(CLIENT)
            elif how.startswith("simulator"):
                self._fin_exchange(SERVER)
            # Any other end (a socket error) left nothing that a capture would show.

    # With the writer's lock held -------------------------------------------------------------

    def _data(self, side, data, segment):
        with self._writer.lock:
            if self._closed:
                return
            for start in range(0, len(data), segment):
                chunk = data[start : start + segment]
                self._packet(side, PSH | ACK, chunk)
                self._ends[side].seq = (self._ends[side].seq + len(chunk)) & 0xFFFFFFFF
                self._packet(1 - side, ACK)

    def _fin_exchange(self, first):
        for side in (first, 1 - first):
            self._packet(side, FIN | ACK)
            self._ends[side].seq = (self._ends[side].seq + 1) & 0xFFFFFFFF
        self._packet(first, ACK)

    def _packet(self, side, flags, payload=b"", ack=True):
        src, dst = self._ends[side], self._ends[1 - side]
        ack_number = dst.seq if ack else 0
        tcp = struct.pack("!HHIIBBHHH", src.port, dst.port, src.seq, ack_number, 5 << 4, flags,
                          WINDOW, 0, 0)
        pseudo = src.ip + dst.ip + struct.pack("!BBH", 0, socket.IPPROTO_TCP, len(tcp) + len(payload))
        tcp = tcp[:16] + struct.pack("!H", _checksum(pseudo + tcp + payload)) + tcp[18:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload),
                         self._writer.next_ip_id(), 0x4000, 64, socket.IPPROTO_TCP, 0, src.ip, dst.ip)
        ip = ip[:10] + struct.pack("!H", _checksum(ip)) + ip[12:]
        ethernet = dst.mac + src.mac + b"\x08\x00"
        self._writer.write(ethernet + ip + tcp + payload)


class _NoFlow:
    """What a connection records into when no capture is being written."""

    def client_sent(self, data):
        pass

    def server_sent(self, data, segment=None):
        pass

    def closed(self, how):
        pass


NO_FLOW = _NoFlow()


class PcapWriter:
    def __init__(self, path):
        self.lock = threading.RLock()
        self._stream = open(path, "wb")
        self._ip_id = 0
        self._last = (0, 0)
        self._stream.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, SNAPLEN, LINKTYPE_ETHERNET))
        self._stream.flush()

    def flow(self, client, server):
        return Flow(self, client, server)

    def next_ip_id(self):
        self._ip_id = (self._ip_id + 1) & 0xFFFF
        return self._ip_id

    def write(self, frame):
        # With the lock held. Time never runs backwards inside the file.
        now = time.time()
        stamp = max((int(now), int(now * 1e6) % 1000000), self._last)
        self._last = stamp
        if self._stream is None:
            return
        self._stream.write(struct.pack("<IIII", stamp[0], stamp[1], len(frame), len(frame)) + frame)
        self._stream.flush()  # the file stays readable while the simulator runs, and after a kill

    def close(self):
        with self.lock:
            if self._stream is not None:
                self._stream.close()
                self._stream = None


_writer = None


def start(path):
    """Writes every connection accepted from now on to a new pcap file at path."""
    global _writer
    stop()
    _writer = PcapWriter(path)


def stop():
    global _writer
    if _writer is not None:
        _writer.close()
        _writer = None


def flow(sock, peer):
    """The recorder of the connection that the server accepted as sock from peer."""
    writer = _writer
    if writer is None:
        return NO_FLOW
    try:
        local = sock.getsockname()
    except OSError:  # gone again already: nothing to show
        return NO_FLOW
    return writer.flow(peer, local)
