#!/usr/bin/env python3
"""orvsim: the notification-server simulator, the peer of OrvSock in tests and in the demo.

It plays the two servers the library talks to, on loopback:
  - notification servers: TCP listeners that speak the framed message format (a 52-character
    head of hexadecimal fields, then length-prefixed items), record every message the client
    sends, answer its pings and send scripted messages, with faults injected on request;
  - connection-information services: HTTP listeners that answer with the XML document naming
    a notification server, in the plain form or an altered one, and record every request.
It is written from the format's rules alone (never from the library's encoder), so each side
checks the other. Python 3, standard library only.

Modes:
  orvsim.py [run] --port-file F   control server in the foreground; the control port (on
                                  127.0.0.1, chosen by the system unless --control-port) is
                                  printed and written to F
  orvsim.py start --port-file F   the same in the background; returns once it answers
  orvsim.py stop --port-file F    asks the background simulator to quit and waits for it
  orvsim.py serve [--port P] [--http-port H] [--script S]
                                  standalone: one notification server and one information
                                  service, events printed as readable lines, an optional
                                  script of control requests run against them
  run, start and serve take --pcap FILE: every connection to a notification server is
                                  written to FILE as a packet capture (Ethernet/IPv4/TCP made
                                  up around the real bytes; no privileges needed), for
                                  tools/dissector/orvsock.lua

Control protocol: one JSON object per line, each with "cmd"; each reply is one JSON object
on one line with "ok" and, when "ok" is false, "error". Numbers may be JSON numbers or texts
("0x13000001"). Servers and services belong to the control connection that opened them and
close with it. Waits take "timeout_ms" (default 5000, at most 120000).

  hello                          -> name, version, pid
  quit                           the simulator exits
  open_server [port] [ping_reply] [accept] [trickle, trickle_ms] [read] [connects]
                                 -> id, port: a notification server on 127.0.0.1 (port 0:
                                 a fresh one)
  set id [ping_reply] [ping_reply_command] [accept] [trickle, trickle_ms] [read] [connects]
                                 ping_reply (default true): answer every message whose command
                                 has the low 24 bits F00000 with a head of ping_reply_command
                                 (default 0x00F00000); accept: "keep" (default), "close" or
                                 "reset" each new connection at once; trickle: deliver every
                                 later write one byte at a time, trickle_ms (default 2) apart;
                                 read (default true): false leaves what clients send unread in
                                 the socket buffers (their sends block once those are full),
                                 true reads and records it again; connects: "complete"
                                 (default) or "hang": a listener whose accept queue is kept
                                 full, so that a client's connect waits until its time-out
  silent id [on]                 stop (on=false: resume) answering pings
  send id [conn] <message> | messages: [<message>, ...] [trickle, trickle_ms] [then]
                                 -> conn, bytes, closed: writes the messages to the latest
                                 open connection (or connection number conn) in ONE write
                                 (or byte by byte with trickle); then: "close" or "reset"
                                 after the write
      <message> = command [user_id] [user_code] [param] [type] [items]
                  [body_length] [item_count] [fields] [truncate] | raw_hex
                 items: texts, or {"text": T [, "encoding": "cp949"] [, "nul": true]}
                 (encoded, NUL added and counted), or {"hex": "414243"} (bytes verbatim);
                 body_length / item_count override the true values; fields: {"command":
                 "0013000a"} puts literal text into a head field; truncate: N drops the last
                 N bytes (a truncated body); raw_hex: these bytes verbatim
  close_after id bytes [reset]   arm: the next writes (scripted or ping replies) deliver only
                                 that many more bytes, then the connection closes (RST when
                                 reset is true)
  close id [conn] / reset id [conn]
                                 close the latest open connection with FIN / with RST
  stop_listening id / resume_listening id
                                 refuse new connections / listen again on the same port
  received id [from]             -> messages (seq >= from, in order), messages_total,
                                 connections, open, disconnects; a message: seq, conn, t
                                 (wall-clock ms), type, command, user_id, user_code, param,
                                 body_length, item_count, items [{length, hex, text}],
                                 raw_hex, error (null or why it was refused), replied
  status id                      -> port, listening, connections, open, disconnects,
                                 messages, conns [{conn, peer_port, opened, closed,
                                 closed_by}]
  wait id [messages [command]] [connections] [disconnects] [timeout_ms]
                                 until every given count is reached (messages counts only
                                 the given full 32-bit command when one is given); ok false
                                 with "timed out" and the counts otherwise
  close_server id
  open_info [server] [port] [tls] [settings...]
                                 -> id, port, scheme: a connection-information service whose
                                 reply names server's port; tls: true (a throw-away
                                 certificate nobody trusts, made with openssl) or
                                 {"cert": F, "key": F}
  set_info id [server] [reset] [status] [code] [top] [declaration] [ip] [port] [port_text]
           [omit_ip] [omit_port] [msg] [empty] [body_hex] [fail_504] [hang] [delay_ms]
           [drip_ms] [drip_bytes] [pad_bytes]
                                 status: HTTP status (200; 0 closes without answering; 3xx
                                 adds Location: /redirected); code: the "code" attribute
                                 (200); top: the top-level element ("quro_data");
                                 declaration: "euc-kr" (default), "utf-8" or "none"; port_text:
                                 literal port text ("5000x"); msg: an extra <msg> child
                                 (Korean allowed, encoded as the declaration says); empty: an
                                 empty body; body_hex: this exact body; fail_504: answer the
                                 next N requests with 504; hang: record the request, never
                                 answer; delay_ms: answer after that long; drip_ms: write the
                                 whole answer drip_bytes (1) at a time, drip_ms apart;
                                 pad_bytes: that many blanks after the document (a large
                                 reply); reset: back to the defaults first
  info_requests id [from]        -> requests [{seq, t, conn, method, target, version, headers
                                 [[name, value], ...], body_hex, body, status, outcome,
                                 ended}]: outcome (null while under way) "answered",
                                 "closed", "client-closed" (the client went first) or "shut";
                                 ended: its wall-clock ms
  info_status id                 -> port, scheme, requests, connections, failed_connections
  wait_info id requests [timeout_ms]
  close_info id

Scripts (serve --script): one request per line as above; "id" may be left out and then names
the standalone server (or, for the *_info commands, the standalone service). Script-only:
{"cmd": "sleep", "ms": N}, {"cmd": "say", "text": T}, {"cmd": "repeat", "times": N, "steps":
[...]}; "#" starts a comment line. A failed step ends the script and the simulator exits 1.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simlib.control import ControlServer, Simulator  # noqa: E402
from simlib.events import EventLog  # noqa: E402
from simlib import pcap  # noqa: E402
from simlib.notify import SimError  # noqa: E402
from simlib.script import ScriptRunner, load  # noqa: E402

START_TIMEOUT_S = 15
STOP_TIMEOUT_S = 5
DEFAULT_LIFETIME_S = 4 * 3600  # a background simulator that nobody stops ends by itself

_signalled = []


def _on_signal(signum, frame):
    _signalled.append(signum)


def _write_atomically(path, text):
    temp = "%s.%d.tmp" % (path, os.getpid())
    with open(temp, "w") as stream:
        stream.write(text)
    os.replace(temp, path)


def _remove_if_holds(path, text):
    try:
        with open(path) as stream:
            if stream.read() == text:
                os.remove(path)
    except OSError:
        pass


def _read_port(path):
    try:
        with open(path) as stream:
            return int(stream.read().strip())
    except (OSError, ValueError):
        return None


def control_request(port, request, timeout=5.0):
    """Sends one request to a running simulator and returns its reply (or None)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            sock.sendall(json.dumps(request).encode() + b"\n")
            reader = sock.makefile("rb")
            line = reader.readline(1 << 20)
            return json.loads(line) if line else None
    except (OSError, ValueError):
        return None


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stream:
            return stream.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        pass
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def _deadline(seconds):
    return time.monotonic() + seconds if seconds and seconds > 0 else None


def _serve_until_quit(simulator, deadline):
    while not simulator.quit.is_set() and not _signalled:
        if deadline is not None and time.monotonic() >= deadline:
            break
        time.sleep(0.1)


def _open_log(path, verbose):
    if path:
        return EventLog(open(path, "a", encoding="utf-8"))
    return EventLog(sys.stderr if verbose else None)


def _start_control(args, simulator, log):
    if args.pcap:
        pcap.start(args.pcap)
    control = ControlServer(simulator, args.control_port, log)
    port_text = "%d\n" % control.port
    if args.port_file:
        _write_atomically(args.port_file, port_text)
    if args.pid_file:
        _write_atomically(args.pid_file, "%d\n" % os.getpid())
    return control, port_text


def _end(args, control, simulator, port_text):
    simulator.shutdown()  # first: it ends the waits that control requests are in
    control.shutdown()
    pcap.stop()  # after the servers, whose connections' ends belong in the file
    if args.port_file:
        _remove_if_holds(args.port_file, port_text)
    if args.pid_file:
        _remove_if_holds(args.pid_file, "%d\n" % os.getpid())


def cmd_run(args):
    log = _open_log(args.log, args.verbose)
    simulator = Simulator(log)
    try:
        control, port_text = _start_control(args, simulator, log)
    except (SimError, OSError) as error:
        print("orvsim: %s" % error, file=sys.stderr)
        return 1
    log("control", "listening on 127.0.0.1:%d" % control.port)
    print("orvsim control port %d" % control.port, flush=True)
    _serve_until_quit(simulator, _deadline(args.lifetime))
    log("control", "quitting")
    _end(args, control, simulator, port_text)
    return 0


def cmd_start(args):
    port_file = os.path.abspath(args.port_file)
    pid_file = os.path.abspath(args.pid_file or port_file + ".pid")
    log_file = os.path.abspath(args.log or port_file + ".log")
    old = _read_port(port_file)
    if old is not None and control_request(old, {"cmd": "hello"}, 1.0):
        _stop(port_file, pid_file, quiet=True)  # a simulator left over from an earlier run
    for path in (port_file, pid_file):
        if os.path.exists(path):
            os.remove(path)
    command = [sys.executable, os.path.abspath(__file__), "run", "--port-file", port_file,
               "--pid-file", pid_file, "--log", log_file, "--lifetime", str(args.lifetime)]
    if args.control_port:
        command += ["--control-port", str(args.control_port)]
    if args.pcap:
        command += ["--pcap", os.path.abspath(args.pcap)]
    with open(log_file, "a") as errors:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=errors, start_new_session=True, close_fds=True)
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if child.poll() is not None:
            print("orvsim: the simulator ended at start (exit %d); see %s" % (child.returncode, log_file),
                  file=sys.stderr)
            return 1
        port = _read_port(port_file)
        if port is not None and control_request(port, {"cmd": "hello"}, 1.0):
            print("orvsim started: pid %d, control port %d, port file %s" % (child.pid, port, port_file))
            return 0
        time.sleep(0.05)
    child.kill()
    print("orvsim: the simulator did not answer within %d s" % START_TIMEOUT_S, file=sys.stderr)
    return 1


def _is_simulator(pid, pid_file):
    """Whether pid is still the simulator that wrote pid_file: a simulator that ended without
    removing its file (killed) leaves a number that another process may hold by now."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as stream:
            words = stream.read().split(b"\0")
    except OSError:
        return False
    return (any(word.endswith(b"orvsim.py") for word in words) and b"run" in words and
            os.fsencode(pid_file) in words)


def _stop(port_file, pid_file, quiet=False):
    port = _read_port(port_file)
    pid = _read_port(pid_file)
    asked = port is not None and control_request(port, {"cmd": "quit"}, 2.0) is not None
    if pid is not None:
        def running():
            return _alive(pid) and _is_simulator(pid, pid_file)
        for signum, wait_s in ((None, STOP_TIMEOUT_S), (signal.SIGTERM, 2), (signal.SIGKILL, 2)):
            if signum is not None and running():
                try:
                    os.kill(pid, signum)
                except OSError:
                    pass
            deadline = time.monotonic() + wait_s
            while running() and time.monotonic() < deadline:
                time.sleep(0.05)
            if not running():
                break
    for path in (port_file, pid_file):
        try:
            os.remove(path)
        except OSError:
            pass
    if not quiet:
        print("orvsim stopped" if asked or pid is not None else "orvsim was not running")
    return 0


def cmd_stop(args):
    port_file = os.path.abspath(args.port_file)
    return _stop(port_file, os.path.abspath(args.pid_file or port_file + ".pid"))


def cmd_serve(args):
    log = EventLog(sys.stdout)
    simulator = Simulator(log)
    steps = []
    try:
        if args.script:
            steps = load(args.script)
        control, port_text = _start_control(args, simulator, log)
        server = simulator.open_server(args.port)
        info = simulator.open_info(server, args.http_port)
        info.defaults["ip"] = args.ip
        info.configure(reset=True)
    except (SimError, OSError) as error:
        print("orvsim: %s" % error, file=sys.stderr)
        simulator.shutdown()
        return 1
    log("serve", "notification server %d on 127.0.0.1:%d" % (server.id, server.port))
    log("serve", "connection-information service %d at http://127.0.0.1:%d/ (names %s:%d)"
        % (info.id, info.port, args.ip, server.port))
    log("serve", "control port %d" % control.port)
    result = 0
    deadline = _deadline(args.seconds)
    if steps:
        runner = ScriptRunner(simulator, server.id, info.id, log, simulator.quit)
        outcome = []
        thread = threading.Thread(target=lambda: outcome.append(runner.run(steps)), daemon=True)
        thread.start()
        while thread.is_alive() and not _signalled and not simulator.quit.is_set():
            if deadline is not None and time.monotonic() >= deadline:
                break
            thread.join(0.1)
        if outcome and not outcome[0]:
            result = 1
            simulator.quit.set()
        elif outcome:
            log("script", "finished")
    _serve_until_quit(simulator, deadline)
    log("serve", "stopping")
    simulator.quit.set()
    _end(args, control, simulator, port_text)
    return result


def _parser():
    parser = argparse.ArgumentParser(
        prog="orvsim.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", metavar="MODE")

    def control_options(p):
        p.add_argument("--port-file", help="write the control port here (atomically)")
        p.add_argument("--control-port", type=int, default=0, help="control port (default: any free one)")
        p.add_argument("--pid-file", help="write the process id here")
        p.add_argument("--pcap", metavar="FILE", help="write the notification servers' traffic to this pcap file")

    run = sub.add_parser("run", help="the control server in the foreground (the default mode)")
    control_options(run)
    run.add_argument("--log", help="append event lines to this file")
    run.add_argument("-v", "--verbose", action="store_true", help="print event lines on stderr")
    run.add_argument("--lifetime", type=float, default=0, help="exit after this many seconds (0: never)")

    start = sub.add_parser("start", help="the control server in the background")
    control_options(start)
    start.add_argument("--log", help="event lines (default: PORT_FILE.log)")
    start.add_argument("--lifetime", type=float, default=DEFAULT_LIFETIME_S,
                       help="exit after this many seconds (default %d)" % DEFAULT_LIFETIME_S)

    stop = sub.add_parser("stop", help="stop a background simulator")
    stop.add_argument("--port-file", required=True)
    stop.add_argument("--pid-file", help="default: PORT_FILE.pid")

    serve = sub.add_parser("serve", help="standalone server and information service for the demo")
    control_options(serve)
    serve.add_argument("--port", type=int, default=0, help="notification server port (default: any)")
    serve.add_argument("--http-port", type=int, default=0, help="information service port (default: any)")
    serve.add_argument("--ip", default="127.0.0.1", help="address the XML reply names")
    serve.add_argument("--script", help="JSON lines of control requests to run")
    serve.add_argument("--seconds", type=float, default=0, help="exit after this many seconds (0: on signal)")
    return parser


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] not in ("run", "start", "stop", "serve", "-h", "--help"):
        argv.insert(0, "run")
    args = _parser().parse_args(argv)
    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)
    return {"run": cmd_run, "start": cmd_start, "stop": cmd_stop, "serve": cmd_serve}[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
