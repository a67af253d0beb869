"""Scripts for the standalone mode: one control request per line (JSON), run in order.

Requests on a server default to the standalone notification server ("id" may be left out), and
requests on the connection-information service to the standalone service. Three more commands
exist only in scripts: {"cmd": "sleep", "ms": N}, {"cmd": "say", "text": "..."} (prints a line)
and {"cmd": "repeat", "times": N, "steps": [...]}. Blank lines and lines starting with "#" are
skipped. A failed step (a wait that timed out, a send without a client) ends the script.
"""

import json
import time

from .control import MAX_WAIT_MS, execute
from .notify import SimError

INFO_COMMANDS = {"set_info", "info_requests", "info_status", "wait_info", "close_info"}
MAX_REPEAT = 1000


def load(path):
    """The script's steps, each with its line number; raises SimError on a bad line."""
    steps = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            try:
                step = json.loads(text)
            except ValueError as error:
                raise SimError("%s:%d: bad JSON: %s" % (path, number, error))
            if not isinstance(step, dict) or not isinstance(step.get("cmd"), str):
                raise SimError("%s:%d: a step is an object with a \"cmd\"" % (path, number))
            steps.append((number, step))
    return steps


class ScriptRunner:
    def __init__(self, simulator, server_id, info_id, log, stop_event):
        self.simulator = simulator
        self.server_id = server_id
        self.info_id = info_id
        self.log = log
        self.stop = stop_event

    def run(self, steps):
        """Runs the steps; returns True when all of them succeeded."""
        for number, step in steps:
            if self.stop.is_set():
                return False
            if not self._step(number, step):
                return False
        return True

    def _step(self, number, step):
        cmd = step["cmd"]
        if cmd == "sleep":
            ms = min(max(int(step.get("ms", 0)), 0), MAX_WAIT_MS)
            return not self.stop.wait(ms / 1000.0)
        if cmd == "say":
            self.log("script", str(step.get("text", "")))
            return True
        if cmd == "repeat":
            times = min(max(int(step.get("times", 1)), 0), MAX_REPEAT)
            inner = [(number, s) for s in step.get("steps", [])]
            return all(self.run(inner) for _ in range(times))
        request = dict(step)
        if "id" not in request:
            request["id"] = self.info_id if cmd in INFO_COMMANDS else self.server_id
        started = time.monotonic()
        reply = execute(self.simulator, request, None)
        if not reply.get("ok"):
            self.log("script", "line %d: %s failed: %s" % (number, cmd, reply.get("error", "?")))
            return False
        if cmd.startswith("wait"):
            self.log("script", "line %d: %s done after %d ms" % (number, cmd, (time.monotonic() - started) * 1000))
        return True
