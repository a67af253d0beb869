#!/usr/bin/env python3
"""The benchmark table of tools/bench.sh: the rows the benchmark programs wrote (rows.tsv), and
the end-to-end figures computed here from the samples and counts the hosts left in --dir.
Prints one table (measure, OrvSock, reference, ratio, goal), writes it as Markdown beside the
samples (table.md) and draws the latency distributions into --picture."""

import argparse
import collections
import glob
import os
import re
import statistics
import sys


def fmt(value, unit):
    if unit == "ns":
        if value >= 1e6:
            return "%.3g ms" % (value / 1e6)
        if value >= 1e3:
            return "%.3g us" % (value / 1e3)
        return "%.3g ns" % value
    if value >= 1e6:
        return "%.3g M%s" % (value / 1e6, unit)
    if value >= 1e4:
        return "%.3g k%s" % (value / 1e3, unit)
    return "%.4g %s" % (value, unit)


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


def samples_of(folder, platform, kind):
    values = []
    for path in sorted(glob.glob(os.path.join(folder, "latency-%s-%s-*.txt" % (platform, kind)))):
        with open(path) as f:
            values += [int(line) for line in f if line.strip()]
    return values


def figures(path):
    out = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, value = line.split()
                out[name] = float(value)
    return out


def median_figure(folder, pattern, name):
    values = [figures(p).get(name) for p in sorted(glob.glob(os.path.join(folder, pattern)))]
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def reader_syscalls(path):
    """System calls of the thread that received the most (the reader), by name."""
    per_thread = collections.defaultdict(collections.Counter)
    line_re = re.compile(r"^(\d+)\s+(?:<\.\.\. )?(\w+)")
    with open(path) as f:
        for line in f:
            m = line_re.match(line)
            if not m or "resumed>" in line:
                continue
            per_thread[m.group(1)][m.group(2)] += 1
    receives = ("recvfrom", "recv", "read", "recvmsg")
    reader = max(per_thread.values(), key=lambda c: sum(c[r] for r in receives), default=collections.Counter())
    return reader


class Table:
    def __init__(self):
        self.rows = []

    def add(self, measure, orv, ref, reference, unit, better, goal):
        ratio = orv / ref if ref else float("nan")
        met = "-"
        goal_text = "-"
        if goal:
            goal_text = "%s %.2f" % (">=" if better == "higher" else "<=", goal)
            met = "met" if (ratio >= goal if better == "higher" else ratio <= goal) else "NOT MET"
        self.rows.append([measure, fmt(orv, unit), reference, fmt(ref, unit), "%.3f" % ratio, goal_text, met])

    def add_text(self, measure, orv, reference, ref, ratio="-", goal="-", met="-"):
        self.rows.append([measure, orv, reference, ref, ratio, goal, met])

    def read_tsv(self, path):
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    parts = line.rstrip("\n").split("\t")
                    if len(parts) == 7:
                        self.rows.append(parts)

    def drop_verdicts(self):
        """A quick run is too short to judge a goal: its rows keep the goal but say nothing of it."""
        for row in self.rows:
            if row[6] != "-":
                row[6] = "not judged"

    def print(self):
        head = ["measure", "OrvSock", "reference", "", "ratio", "goal", ""]
        widths = [max(len(r[i]) for r in self.rows + [head]) for i in range(len(head))]
        for row in [head] + self.rows:
            print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)).rstrip())

    def markdown(self, path):
        with open(path, "w") as f:
            f.write("| measure | OrvSock | reference | | ratio | goal | |\n|---|---|---|---|---|---|---|\n")
            for row in self.rows:
                f.write("| " + " | ".join(row) + " |\n")


def end_to_end(folder, table):
    lat = {(p, k): samples_of(folder, p, k) for p in ("linux", "wine") for k in ("orvsock", "loopback", "winsock", "wake")}
    orv, loop, wake = lat[("linux", "orvsock")], lat[("linux", "loopback")], lat[("linux", "wake")]
    if orv and loop and wake:
        for p, goal in ((50, 1.2), (99, 0)):
            table.add("end-to-end latency p%d, Linux (%d samples)" % (p, len(orv)), percentile(orv, p),
                      percentile(loop, p) + percentile(wake, p), "loopback TCP one-way + thread wake", "ns",
                      "lower", goal)
        table.add("  of which loopback TCP one-way p50", percentile(loop, 50), percentile(loop, 50),
                  "(part of the reference)", "ns", "lower", 0)
        table.add("  of which thread wake p50", percentile(wake, 50), percentile(wake, 50), "(part of the reference)",
                  "ns", "lower", 0)
    worv, wraw, wwake = lat[("wine", "orvsock")], lat[("wine", "winsock")], lat[("wine", "wake")]
    if worv and wraw:
        for p, goal in ((50, 1.2), (99, 2.0)):
            table.add("end-to-end latency p%d, Wine (%d samples)" % (p, len(worv)), percentile(worv, p),
                      percentile(wraw, p), "raw Winsock reader under Wine", "ns", "lower", goal)
    if wwake:
        table.add("  thread wake under Wine p50", percentile(wwake, 50), percentile(wwake, 50),
                  "(for comparison)", "ns", "lower", 0)

    for plat, name in (("linux", "Linux"), ("wine", "Wine")):
        for cache in ("cold", "warm"):
            orv_start = median_figure(folder, "start-%s-%s-orvsock-*.txt" % (plat, cache), "start_ns")
            raw_start = median_figure(folder, "start-%s-%s-raw-*.txt" % (plat, cache), "start_ns")
            runs = len(glob.glob(os.path.join(folder, "start-%s-%s-orvsock-*.txt" % (plat, cache))))
            if orv_start and raw_start:
                what = "HTTP request + connect" if cache == "cold" else "connect"
                table.add("OrvSockStart to first notification, %s cache, %s (p50 of %d processes)" % (cache, name, runs),
                          orv_start, raw_start, "plain %s + first message" % what, "ns", "lower", 1.5)
            floor = median_figure(folder, "start-%s-%s-floor-*.txt" % (plat, cache), "start_ns")
            if orv_start and floor:
                table.add("  the same beside the design's floor", orv_start, floor,
                          "that client on a thread: host asked, message posted", "ns", "lower", None)
            if raw_start and floor:
                table.add("  that floor beside the plain client", floor, raw_start,
                          "plain %s + first message" % what, "ns", "lower", None)

    rate = median_figure(folder, "rate-orvsock-*.txt", "rate")
    lost = median_figure(folder, "rate-orvsock-*.txt", "lost")
    received = median_figure(folder, "rate-orvsock-*.txt", "received")
    for reader, label, goal in (("exact", "raw exact-length reader", 1.0), ("buffered", "64 KiB-receive reader", 0.25)):
        ref = median_figure(folder, "rate-%s-*.txt" % reader, "rate")
        if rate and ref:
            table.add("sustained rate through the exports, 100 B", rate, ref, label, "/s", "higher", goal)
    if lost is not None:
        table.add_text("  notifications lost in the burst", "%d of %d" % (lost, received + lost), "-", "0",
                       "-", "0", "met" if lost == 0 else "NOT MET")

    for rate in (10000, 100000):
        orv_cpu = figures(os.path.join(folder, "cpu-orvsock-%d.txt" % rate)).get("cpu_ns_per_message")
        ref_cpu = figures(os.path.join(folder, "cpu-buffered-%d.txt" % rate)).get("cpu_ns_per_message")
        if orv_cpu and ref_cpu and orv_cpu > 0 and ref_cpu > 0:
            table.add("host process CPU per notification at %d k/s paced" % (rate // 1000), orv_cpu, ref_cpu,
                      "64 KiB-receive reader", "ns", "lower", 1.5)
        floor = figures(os.path.join(folder, "cpu-handoff-%d.txt" % rate)).get("cpu_ns_per_message")
        if orv_cpu and floor and orv_cpu > 0 and floor > 0:
            table.add("  the same beside a two-thread hand-off", orv_cpu, floor,
                      "that reader + a wake per receive", "ns", "lower", None)

    traced = os.path.join(folder, "traced-count.txt")
    if os.path.exists(traced):
        count = int(open(traced).read())
        calls = {}
        for who in ("orvsock", "buffered"):
            path = os.path.join(folder, "strace-%s.txt" % who)
            if os.path.exists(path):
                calls[who] = reader_syscalls(path)
        if "orvsock" in calls and "buffered" in calls and count > 0:
            orv_calls = sum(calls["orvsock"].values()) / count
            ref_calls = sum(calls["buffered"].values()) / count
            top = ", ".join("%s %.2f" % (name, n / count) for name, n in calls["orvsock"].most_common(4))
            table.add_text("system calls per notification, reading thread", "%.2f" % orv_calls,
                           "64 KiB-receive reader", "%.3f" % ref_calls, "%.1f" % (orv_calls / max(ref_calls, 1e-9)),
                           "<= 2 calls", "met" if orv_calls <= 2 else "NOT MET")
            table.add_text("  OrvSock's calls by name", top, "-", "-")

    idle = figures(os.path.join(folder, "idle-orvsock.txt"))
    if idle.get("seconds"):
        per_minute = idle["wakeups"] * 60 / idle["seconds"]
        table.add("idle wake-ups per minute (receive time-out %d s)" % idle["timeout"], per_minute,
                  60 / idle["timeout"], "one per receive time-out", "", "lower", 1.1)
    return lat


def quantile_sum(a, b):
    """The goal's reference as a distribution: at each quantile, the sum of both parts' values."""
    a, b = sorted(a), sorted(b)
    n = min(len(a), len(b))
    if n == 0:
        return []
    return [a[i * len(a) // n] + b[i * len(b) // n] for i in range(n)]


def draw(lat, picture):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    lat = dict(lat)
    lat[("linux", "reference")] = quantile_sum(lat.get(("linux", "loopback"), []), lat.get(("linux", "wake"), []))
    # The goal's reference drawn dashed, its parts dotted.
    panels = (("linux", "Linux", (("orvsock", "OrvSock through the exports", "-"),
                                  ("reference", "reference of the goal: one-way + wake", "--"),
                                  ("loopback", "loopback TCP one-way", ":"), ("wake", "thread wake-up", ":"))),
              ("wine", "Wine, the real DLL", (("orvsock", "OrvSock through the exports", "-"),
                                              ("winsock", "raw Winsock reader (reference of the goal)", "--"),
                                              ("wake", "thread wake-up", ":"))))
    marks = ((50, "o"), (99, "s"), (99.9, "^"))
    fig, axes = plt.subplots(1, 2, figsize=(12, 5.6))
    for ax, (platform, title, curves) in zip(axes, panels):
        for kind, label, style in curves:
            values = sorted(v / 1000.0 for v in lat.get((platform, kind), []) if v > 0)
            if not values:
                continue
            n = len(values)
            # Midpoint fractions: the logit scale has no room for 0 or 1.
            line, = ax.step(values, [(i + 0.5) / n for i in range(n)], where="post", linestyle=style,
                            label="%s (p50 %.0f, p99 %.0f, p99.9 %.0f us)" % (
                                label, percentile(values, 50), percentile(values, 99), percentile(values, 99.9)))
            for p, marker in marks:
                ax.plot([percentile(values, p)], [p / 100.0], marker=marker, color=line.get_color(), markersize=5)
        ax.set_xscale("log")
        # A logit scale spreads the tail: 0.9, 0.99 and 0.999 lie as far apart as 0.5 and 0.9.
        ax.set_yscale("logit")
        ax.set_ylim(0.01, 0.9995)
        ticks = (0.01, 0.1, 0.5, 0.9, 0.99, 0.999)
        ax.set_yticks(ticks)
        ax.set_yticklabels(["%g" % t for t in ticks])
        ax.minorticks_off()
        ax.set_xlabel("latency, microseconds (log scale); marks: o p50, square p99, triangle p99.9")
        ax.set_ylabel("fraction of messages at or below (logit scale)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.16), fontsize=8, frameon=False)
    fig.suptitle("Server write to the host's window procedure, against its references (same run)")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(picture)), exist_ok=True)
    fig.savefig(picture, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--no-verdict", action="store_true", help="leave met / not met to a full run")
    args = parser.parse_args()
    table = Table()
    table.read_tsv(os.path.join(args.dir, "rows.tsv"))
    lat = end_to_end(args.dir, table)
    if args.no_verdict:
        table.drop_verdicts()
    table.print()
    table.markdown(os.path.join(args.dir, "table.md"))
    draw(lat, args.picture)
    print("\nlatency distributions: %s; the table as Markdown: %s" % (args.picture, os.path.join(args.dir, "table.md")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
