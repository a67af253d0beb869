#!/usr/bin/env python3
"""NotifyHost.exe against the simulator, under Wine: the host logs in with its line, the
server sends a caller-id notification, and the host must show it with its items and stop.

  notify_host_test.py --simulator DIR --host EXE
DIR is the simulator's folder (orvsim.py and simlib/, the package's own); the simulator runs
already and ORVSIM_PORT_FILE names its port file. The host runs in its own folder, where the
DLL it links lies.
"""
import argparse
import os
import re
import subprocess
import sys

LINE = "0212345678"
CALLER_ID = ["0212345678", "01098765432", "홍길동"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--host", required=True)
    options = parser.parse_args()
    sys.path.insert(0, options.simulator)
    from simlib.client import ControlClient, ControlError

    with open(os.environ["ORVSIM_PORT_FILE"]) as stream:
        sim = ControlClient(int(stream.read().strip()))
    server = sim("open_server")
    info = sim("open_info", server=server["id"])
    env = dict(os.environ, WINEDEBUG="-all", ORV_URL="http://127.0.0.1:%d/conninfo" % info["port"],
               ORV_USER=str(870000000 + os.getpid()), ORV_LINE=LINE)
    # The output goes to a file, not a pipe: Wine's desktop process, which the host's window may
    # start, inherits the host's handles and would keep a pipe open after the host has ended.
    log = os.path.join(os.path.dirname(options.host), "host.out")
    with open(log, "wb") as output:
        host = subprocess.Popen(["wine", os.path.basename(options.host)], cwd=os.path.dirname(options.host),
                                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=env)
    problem = None
    try:
        try:
            sim("wait", id=server["id"], messages=1, command="0x13000001", timeout_ms=30000)
            login = sim("received", id=server["id"])["messages"][0]
            if [item["text"] for item in login["items"]] != [LINE, "1", "1"]:
                problem = "login items %s" % login["items"]
            sim("send", id=server["id"], command="0x13000201", items=CALLER_ID)
        except ControlError as error:
            problem = str(error)
        host.wait(timeout=90)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        problem = problem or "the host did not end"
    finally:
        sim.close()
    with open(log, "rb") as stream:
        shown = stream.read().decode("cp949", errors="replace").replace("\r", "")
    expected = "message 0x000201: " + " | ".join(CALLER_ID)
    lines = shown.splitlines()
    # Wine itself may print "wine client error:<thread>: ..." as the process ends, when one of
    # its own threads loses the server while the process is being torn down; that line is not
    # the host's, and whatever the host printed before it still has to be all there.
    while lines and re.match(r"wine client error:[0-9a-f]+:", lines[-1]):
        lines.pop()
    if not problem and expected not in lines:
        problem = "no line %r" % expected
    if not problem and (host.returncode != 0 or lines[-1:] != ["stopped"]):
        problem = "exit status %s" % host.returncode
    if not problem and "state 0x10003 1" not in lines:
        problem = "no login notification"
    if problem:
        sys.stderr.write("FAILED: %s\n--- the host showed:\n%s---\n" % (problem, shown))
        return 1
    print(shown, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
