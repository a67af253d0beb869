#!/usr/bin/python3
"""Renders docs/images/dissector.png: a session that the simulator captured, as tshark and
orvsock.lua show it (the packet list, then one message's tree).

The session: a client on a plain socket logs in with two lines and a key, the server sends a
caller-id and an SMS with Korean texts, the client pings and the server replies, then the
server sends a message that the library refuses with a caller-id behind it in one segment. Needs tshark,
python3-pil and fonts-nanum (Debian packages); run it with Debian's /usr/bin/python3.

Usage: screenshot.py [OUT.png] [--keep-capture FILE]
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIMULATOR = os.path.join(ROOT, "tools", "simulator")
sys.path.insert(0, SIMULATOR)

from simlib import wire  # noqa: E402
from simlib.client import ControlClient  # noqa: E402

FONT = "/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/nanum/NanumGothicCodingBold.ttf"


def cp949(text):
    return text.encode("cp949") + b"\0"


def capture_session(path):
    folder = tempfile.mkdtemp(prefix="orvsock-shot-")
    port_file = os.path.join(folder, "port")
    sim = subprocess.Popen([sys.executable, os.path.join(SIMULATOR, "orvsim.py"), "run", "--port-file", port_file,
                            "--pcap", path], stdout=subprocess.DEVNULL)
    try:
        while not os.path.exists(port_file):
            time.sleep(0.02)
        with open(port_file) as stream:
            control = ControlClient(int(stream.read()))
        server = control("open_server")
        sid = server["id"]
        client = socket.create_connection(("127.0.0.1", server["port"]))
        head = {"user_id": 20261222, "user_code": 7}
        lines = ["0212345678", "1", "1", "0311112222", "0", "1"]
        client.sendall(wire.encode_message(wire.CMD_LOGIN, [cp949(t) for t in lines], **head))
        control("wait", id=sid, messages=1)
        client.sendall(wire.encode_message(wire.CMD_AUTH, [cp949("demo-authentication-key")], **head))
        control("wait", id=sid, messages=2)
        control("send", id=sid, command=0x13000201, items=["0212345678", "01098765432", "홍길동"], **head)
        time.sleep(0.05)
        control("send", id=sid, command=0x13000301,
                items=["0212345678", "01098765432", "안녕하세요, 회의는 3시입니다."], **head)
        time.sleep(0.05)
        client.sendall(wire.encode_message(wire.CMD_PING, **head))
        control("wait", id=sid, messages=3)
        time.sleep(0.05)
        # A command in lower-case hexadecimal, which the library refuses, and a message behind it.
        control("send", id=sid, messages=[
            dict(command=0x1300020A, fields={"command": "1300020a"}, items=["0212345678", "01055556666"], **head),
            dict(command=0x13000201, items=["0212345678", "01055556666", "이순신"], **head)])
        time.sleep(0.1)
        client.settimeout(0.5)
        try:
            while client.recv(65536):
                pass
        except socket.timeout:
            pass
        client.shutdown(socket.SHUT_WR)
        control("wait", id=sid, disconnects=1)
        control("quit")
        sim.wait(10)
    finally:
        if sim.poll() is None:
            sim.kill()
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


def tshark(capture, *options):
    command = ["tshark", "-n", "-X", "lua_script:" + os.path.join(HERE, "orvsock.lua"), "-r", capture]
    return subprocess.run(command + list(options), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode("utf-8").expandtabs(4).splitlines()


def render(sections, out):
    from PIL import Image, ImageDraw, ImageFont

    font, bold = ImageFont.truetype(FONT, 15), ImageFont.truetype(FONT_BOLD, 15)
    step, margin = 20, 16
    rows = []
    for title, lines in sections:
        rows.append((title, True))
        rows += [(line, False) for line in lines]
        rows.append(("", False))
    width = max(int(font.getlength(text)) for text, _ in rows) + 2 * margin
    image = Image.new("RGB", (width, step * len(rows) + 2 * margin), (252, 252, 250))
    draw = ImageDraw.Draw(image)
    for n, (text, is_title) in enumerate(rows):
        y = margin + n * step
        if is_title:
            draw.rectangle([0, y - 2, width, y + step - 3], fill=(226, 232, 240))
        draw.text((margin, y), text, font=bold if is_title else font, fill=(20, 20, 30))
    image.save(out, optimize=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", nargs="?", default=os.path.join(ROOT, "docs", "images", "dissector.png"))
    parser.add_argument("--keep-capture", help="also keep the capture in this file")
    args = parser.parse_args()
    capture = args.keep_capture or tempfile.mktemp(suffix=".pcap")
    capture_session(capture)
    listing = tshark(capture, "-Y", "orvsock")
    listing = [line[: line.index("OrvSock")].rstrip()[:8] + "  " + line[line.index("OrvSock"):] for line in listing]
    sections = [("$ tshark -X lua_script:tools/dissector/orvsock.lua -r session.pcap -Y orvsock", listing)]
    for what, marker in (("the SMS", " SMS"), ("a refused message and the next one", "Refused")):
        frame = [line.split()[0] for line in listing if marker in line][0]
        tree = tshark(capture, "-Y", "frame.number == " + frame, "-V", "-O", "orvsock")
        tree = tree[tree.index(next(line for line in tree if line.startswith("OrvSock"))):]
        while tree and not tree[-1].strip():
            tree.pop()
        sections.append(("$ tshark ... -V -O orvsock -Y 'frame.number == %s'   (%s)" % (frame, what), tree))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    render(sections, args.out)
    if not args.keep_capture:
        os.remove(capture)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
