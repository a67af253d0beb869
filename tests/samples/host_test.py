"""Runs a sample host against the simulator and checks what it received.

The simulator's information service names one of its notification servers; the host looks it
up, connects and logs in with its line and key. The server then sends a caller-id and an SMS
notification with Korean text, and the host must show both, decoded from CP949, after its
state lines. The host is then asked to close (Ctrl-C on Linux, a close message to its window
under Wine) and must stop the library and unload it.

The Windows host runs under Wine on a virtual X display of its own (Xvfb) in a Wine desktop of
its own, and a screenshot of it is taken: the test run leaves it in
build/win32/tests/samples/win32-host.png, which is what docs/images/win32-host.png shows.

    host_test.py --kind linux --host build/linux/bin/orvsock-linux-host
    host_test.py --kind win32 --host build/win32/bin/orvsock-win32-host.exe --screenshot out.png

ORVSIM_PORT_FILE names the running simulator's port file (ctest's orvsim fixture sets it).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "simulator"))
from simlib.client import ControlClient, ControlError  # noqa: E402

LINE = "0212345678"
KEY = "sample-authentication-key"
CALLER_ID = ["0212345678", "01098765432", "홍길동"]
SMS = ["0212345678", "01098765432", "안녕하세요, 회의는 3시입니다."]
DESKTOP = "OrvSockSample,768x248"


def fail(message, output=""):
    sys.stderr.write("FAIL: %s\n" % message)
    if output:
        sys.stderr.write("--- what the host showed:\n%s\n---\n" % output)
    sys.exit(1)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def port_file():
    path = os.environ.get("ORVSIM_PORT_FILE", "")
    if path.startswith("Z:"):  # the Wine form of the same file
        path = path[2:].replace("\\", "/")
    if not path:
        fail("ORVSIM_PORT_FILE is not set: start the simulator (orvsim.py start)")
    with open(path) as stream:
        return int(stream.read().strip())


class Host:
    """The sample host as a child process; output() is what it has shown so far (UTF-8)."""

    def __init__(self, kind, exe, work, args, display=None):
        self.kind = kind
        self.name = os.path.basename(exe)
        self.log = os.path.join(work, "host.log")
        env = dict(os.environ, AVRENAPI_HOME=os.path.join(work, "store"))
        if kind == "linux":
            self.stdout = open(self.log, "wb")
            command = [exe] + args
        else:
            # Korean Windows: ANSI code page 949. The cache folder and the log as Windows paths.
            env.update(LC_ALL="ko_KR.UTF-8", WINEDEBUG="-all", DISPLAY=display,
                       AVRENAPI_HOME=windows_path(env["AVRENAPI_HOME"]))
            self.stdout = open(os.path.join(work, "wine.out"), "wb")
            command = ["wine", "explorer", "/desktop=" + DESKTOP, windows_path(exe),
                       "--log", windows_path(self.log)] + args
        os.makedirs(os.path.join(work, "store"), mode=0o700)  # only a folder no one else may write keeps a store
        self.env = env
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=subprocess.STDOUT, env=env)

    def output(self):
        try:
            with open(self.log, "rb") as stream:
                return stream.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            time.sleep(0.05)
        return False

    def close(self):
        if self.kind == "linux":
            self.process.send_signal(signal.SIGINT)
        else:
            # A close message to the host's window, as its close button sends; taskkill must
            # run on the host's desktop to find the window.
            subprocess.run(["wine", "explorer", "/desktop=" + DESKTOP, "taskkill", "/im",
                            self.name],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=self.env, timeout=30)

    def end(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.stdout.close()


def start_xvfb(size):
    """A display of its own, so that no other X server is needed or touched."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as stream:
        number = stream.readline().strip()
    if not number:
        xvfb.kill()
        fail("Xvfb did not start")
    return xvfb, ":" + number


def screenshot(display, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=30)
    colours = subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True,
                             text=True, timeout=30).stdout
    # A desktop with a window holding text, not a blank screen.
    if int(colours) < 16:
        fail("the screenshot %s has only %s colours: no window on it" % (path, colours))


def wine_caption_font():
    """Wine draws the caption buttons with Marlett, which a fresh prefix may lack."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    target = os.path.join(prefix, "drive_c", "windows", "Fonts", "marlett.ttf")
    source = "/usr/share/wine/fonts/marlett.ttf"
    if os.path.isdir(os.path.dirname(target)) and not os.path.exists(target) and os.path.exists(source):
        shutil.copyfile(source, target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("linux", "win32"), required=True)
    parser.add_argument("--host", required=True, help="the sample host's executable")
    parser.add_argument("--screenshot", help="where the Windows host's screenshot goes")
    options = parser.parse_args()

    sim = ControlClient(port_file())
    server = sim("open_server")
    info = sim("open_info", server=server["id"])
    url = "http://127.0.0.1:%d/conninfo" % info["port"]
    # A user of this run alone: the library allows one session per user at a time.
    user = str(880000000 + os.getpid())

    work = tempfile.mkdtemp(prefix="orvsock-sample-")
    key_file = os.path.join(work, "key.txt")
    with open(key_file, "w") as stream:
        stream.write(KEY + "\n")
    xvfb = display = None
    if options.kind == "win32":
        wine_caption_font()
        xvfb, display = start_xvfb(DESKTOP.split(",")[1])
        key_file = windows_path(key_file)
    # --seconds: a host that a failed run leaves behind closes by itself.
    host = Host(options.kind, options.host, work, ["--seconds", "90", url, user, key_file, LINE], display)
    try:
        timeout = 60000 if options.kind == "win32" else 20000
        try:
            sim("wait", id=server["id"], messages=2, timeout_ms=timeout)
        except ControlError as error:
            fail("no login and key at the server: %s" % error, host.output())
        login, auth = sim("received", id=server["id"])["messages"][:2]
        if login["command"] != 0x13000001 or [i["text"] for i in login["items"]] != [LINE, "1", "1"]:
            fail("login: %s" % login, host.output())
        if auth["command"] != 0x13000101 or [i["text"] for i in auth["items"]] != [KEY]:
            fail("authentication: %s" % auth, host.output())
        if not host.wait_for("login sent", 10):
            fail("no login notification", host.output())

        sim("send", id=server["id"], command="0x13000201", items=CALLER_ID)
        sim("send", id=server["id"], command="0x13000301", items=SMS)
        expected = ["message 0x000201: " + " | ".join(CALLER_ID), "message 0x000301: " + " | ".join(SMS)]
        for text in expected:
            if not host.wait_for(text, 10):
                fail("missing: %s" % text, host.output())
        if xvfb:
            time.sleep(0.3)  # the list repaints after its last line
            screenshot(display, options.screenshot or os.path.join(work, "win32-host.png"))

        host.close()
        if not host.wait_for("stopped", 20):
            fail("the host did not stop after the close request", host.output())
        status = host.end(20)
        if options.kind == "linux" and status != 0:
            fail("exit status %s" % status, host.output())
    finally:
        if host.process.poll() is None:
            host.end(0)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        sim.close()

    # The state lines in their order, then both messages; a stop ordered by the host ends
    # without the library's own end notification.
    shown = host.output()
    order = ["looking up the server", "connected (port %d)" % server["port"], "login sent"] + expected + ["stopped"]
    at = 0
    for text in order:
        found = shown.find(text, at)
        if found < 0:
            fail("%r missing or out of order" % text, shown)
        at = found + len(text)
    if "started" not in shown or "ended" in shown:
        fail("state lines", shown)
    print(shown)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
