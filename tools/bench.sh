#!/usr/bin/env bash
# The benchmarks: builds release trees of their own (build/bench-linux, and build/bench-win32 for
# the measures under Wine), runs every benchmark, prints one table (measure, OrvSock, the
# reference measured in the same run, the ratio, the goal) and draws the latency distributions
# into build/bench-out/latency.png. The tree is left as it was: publishing a picture is a
# deliberate step of its own (copy it to docs/images/latency.png and commit it).
#   --quick  short runs that only show that everything runs (the test command uses it)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: tools/bench.sh [--quick]" >&2; exit 2 ;;
esac

bash tools/setup.sh || exit 1

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
linux=build/bench-linux
win32=build/bench-win32
out=build/bench-out
rm -rf "$out"
mkdir -p "$out"
failures=()
fail() { failures+=("$1"); echo "FAILED: $1" >&2; }

build() { # build <tree> <cmake args...>
    local tree=$1; shift
    cmake -S "$root" -B "$root/$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=ON "$@" \
        >"$out/configure-$(basename "$tree").log" 2>&1 &&
        cmake --build "$root/$tree" -j "$jobs" >"$out/build-$(basename "$tree").log" 2>&1
}
echo "=== building $linux and $win32"
build "$linux" & linux_build=$!
build "$win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" & win32_build=$!
wait $linux_build || { cat "$out"/*linux.log | tail -30; echo "build of $linux failed" >&2; exit 1; }
wait $win32_build || { cat "$out"/*win32.log | tail -30; echo "build of $win32 failed" >&2; exit 1; }

if [ $quick -eq 1 ]; then
    rounds=1 samples=100 burst=5000 traced=1000 idle=2 gbflags=(--quick) kept=(0 1000 10000) paced_seconds_x10=2
else
    rounds=3 samples=1000 burst=200000 traced=20000 idle=6 gbflags=() kept=(0 100000 2000000) paced_seconds_x10=20
fi
export ORV_BENCH_OUT="$root/$out/rows.tsv"

# --- in process: Google Benchmark programs, every reference in the same run
while read -r name; do
    [ -n "$name" ] || continue
    echo "=== $name"
    "$linux/bench/$name" "${gbflags[@]}" >"$out/$name.log" 2>&1 || fail "$name"
    sed -n '/^$/,$p' "$out/$name.log"
done <"$linux/bench/google-benchmarks.txt"

# --- end to end: a peer process, and the host through the exports or a plain reader
peer_pid=
start_peer() { # start_peer <peer args...>: sets server_port and info_port
    rm -f "$out/ports"
    "$linux/bench/bench_peer" --port-file "$out/ports" "$@" &
    peer_pid=$!
    for _ in $(seq 100); do [ -s "$out/ports" ] && break; sleep 0.05; done
    read -r server_port info_port <"$out/ports" || return 1
}
end_peer() { # end_peer <label>: waits for the peer, killing it when it outlives its client
    local label=$1
    for _ in $(seq 100); do kill -0 "$peer_pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$peer_pid" 2>/dev/null; then kill "$peer_pid"; fi
    wait "$peer_pid" || fail "peer of $label"
}
# A fresh environment store per run: its ten-minute cache would name an earlier peer's port.
fresh_store() { rm -rf "$out/store"; mkdir -p -m 700 "$out/store"; }

module_run() { # module_run <label> <host> <module> <peer args> -- <host args...>
    local label=$1 host=$2 module=$3 peer_args=$4; shift 5
    fresh_store
    # shellcheck disable=SC2086
    start_peer --wait-login $peer_args || { fail "$label: no peer"; return; }
    "$host" module --module "$module" --url "http://127.0.0.1:$info_port/connection" "$@" >>"$out/e2e.log" 2>&1 ||
        fail "$label"
    end_peer "$label"
}
raw_run() { # raw_run <label> <host> <peer args> -- <host args...>
    local label=$1 host=$2 peer_args=$3; shift 4
    # shellcheck disable=SC2086
    start_peer $peer_args || { fail "$label: no peer"; return; }
    "$host" raw --port "$server_port" "$@" >>"$out/e2e.log" 2>&1 || fail "$label"
    end_peer "$label"
}

echo "=== end to end, Linux"
native_module="$root/$linux/bin/OrvSock.so"
export AVRENAPI_HOME="$root/$out/store"
for round in $(seq $rounds); do
    module_run "latency, module" "$linux/bench/bench_e2e" "$native_module" "--mode latency --count $samples" -- \
        --count "$samples" --out "$out/latency-linux-orvsock-$round.txt"
    raw_run "latency, loopback" "$linux/bench/bench_e2e" "--mode latency --count $samples" -- \
        --count "$samples" --out "$out/latency-linux-loopback-$round.txt"
    "$linux/bench/bench_e2e" wake --count "$samples" --out "$out/latency-linux-wake-$round.txt" || fail "wake"
    module_run "rate, module" "$linux/bench/bench_e2e" "$native_module" "--mode rate --count $burst" -- \
        --measure rate --count "$burst" --out "$out/rate-orvsock-$round.txt"
    for reader in exact buffered; do
        raw_run "rate, $reader" "$linux/bench/bench_e2e" "--mode rate --count $burst" -- \
            --reader "$reader" --measure rate --count "$burst" --out "$out/rate-$reader-$round.txt"
    done
done
module_run "idle" "$linux/bench/bench_e2e" "$native_module" "--mode idle" -- \
    --measure idle --timeout 1 --idle-seconds "$idle" --out "$out/idle-orvsock.txt"

# Cold start: OrvSockStart to the first message's notification, one fresh process per figure
# (the start's costs are each process's first), with a fresh store (the look-up over HTTP) and
# with the store the first run left (the cache's answer), each beside a plain client that makes
# the same request and connect in the same run, and beside the floor of the module's design: that
# client on a thread of its own that asks the host's window first and posts it the first message.
# One peer serves every run, so the cached port stays right.
start_runs=$(( quick == 1 ? 3 : 15 ))
start_rounds() { # start_rounds <label> <host> <module> <out prefix>
    local label=$1 host=$2 module=$3 prefix=$4 url_host=$5
    start_peer --mode first --count $((start_runs * 6)) || { fail "$label: no peer"; return; }
    local url="http://127.0.0.1:$info_port/connection"
    for i in $(seq "$start_runs"); do
        fresh_store
        "$host" module --module "$module" --url "$url" --measure start --out "$url_host/$prefix-cold-orvsock-$i.txt" \
            >>"$out/e2e.log" 2>&1 || fail "$label, cold module"
        "$host" raw --info-port "$info_port" --measure start --out "$url_host/$prefix-cold-raw-$i.txt" \
            >>"$out/e2e.log" 2>&1 || fail "$label, cold raw"
        "$host" raw --reader handoff --info-port "$info_port" --measure start \
            --out "$url_host/$prefix-cold-floor-$i.txt" >>"$out/e2e.log" 2>&1 || fail "$label, cold floor"
    done
    # The store of the last cold run names this peer for ten minutes.
    for i in $(seq "$start_runs"); do
        "$host" module --module "$module" --url "$url" --measure start --out "$url_host/$prefix-warm-orvsock-$i.txt" \
            >>"$out/e2e.log" 2>&1 || fail "$label, warm module"
        "$host" raw --port "$server_port" --measure start --out "$url_host/$prefix-warm-raw-$i.txt" \
            >>"$out/e2e.log" 2>&1 || fail "$label, warm raw"
        "$host" raw --reader handoff --port "$server_port" --measure start \
            --out "$url_host/$prefix-warm-floor-$i.txt" >>"$out/e2e.log" 2>&1 || fail "$label, warm floor"
    done
    end_peer "$label"
}
start_rounds "cold start, Linux" "$linux/bench/bench_e2e" "$native_module" start-linux "$out"

# OrvSockStop with notifications left in the inbox: a burst that the host keeps, then the stop.
for keep in "${kept[@]}"; do
    count=$keep
    [ "$count" -gt 0 ] || count=1000
    module_run "stop with $keep kept" "$linux/bench/bench_e2e" "$native_module" "--mode rate --count $count" -- \
        --measure stop --keep "$keep" --count "$count" --out "$out/stop-kept-$keep.txt"
done

# CPU of the whole host process per notification at a paced rate, through the exports and with a
# plain 64 KiB-receive reader (the process's user and system time from the first message to the end),
# and the same reader handing each receive's messages to a second thread (the floor of any host
# whose reading and handling run on two threads, as the module's do).
for rate in 10000 100000; do
    count=$((rate * paced_seconds_x10 / 10))
    module_run "cpu at $rate/s, module" "$linux/bench/bench_e2e" "$native_module" "--mode paced --rate $rate --count $count" -- \
        --measure cpu --count "$count" --out "$out/cpu-orvsock-$rate.txt"
    raw_run "cpu at $rate/s, buffered" "$linux/bench/bench_e2e" "--mode paced --rate $rate --count $count" -- \
        --reader buffered --measure cpu --count "$count" --out "$out/cpu-buffered-$rate.txt"
    raw_run "cpu at $rate/s, hand-off" "$linux/bench/bench_e2e" "--mode paced --rate $rate --count $count" -- \
        --reader handoff --measure cpu --count "$count" --out "$out/cpu-handoff-$rate.txt"
done

# System calls per message in a burst, of the thread that reads (strace, one traced run each).
# Where tracing is not allowed (a container without ptrace) the measure is left out.
if strace -f -qq -o /dev/null true 2>/dev/null; then
    fresh_store
    start_peer --wait-login --mode rate --count "$traced" &&
        strace -f -qq -o "$out/strace-orvsock.txt" "$linux/bench/bench_e2e" module --module "$native_module" \
            --url "http://127.0.0.1:$info_port/connection" --measure rate --count "$traced" \
            --out "$out/rate-traced-orvsock.txt" >>"$out/e2e.log" 2>&1 || fail "traced module run"
    end_peer "traced module run"
    start_peer --mode rate --count "$traced" &&
        strace -f -qq -o "$out/strace-buffered.txt" "$linux/bench/bench_e2e" raw --port "$server_port" \
            --reader buffered --measure rate --count "$traced" --out "$out/rate-traced-buffered.txt" \
            >>"$out/e2e.log" 2>&1 || fail "traced buffered run"
    end_peer "traced buffered run"
    echo "$traced" >"$out/traced-count.txt"
else
    echo "strace cannot trace here: system calls per notification not measured"
fi

# Stop time per state, through the exports against the simulator (bench/stop).
if [ $quick -eq 1 ]; then
    stop_args=(--samples 1 --states ConnectedIdle,InfoNeverAnswers,DuringPreConnect)
else
    stop_args=(--samples 20)
fi
python3 tools/simulator/orvsim.py start --port-file "$out/orvsim.port" >/dev/null || fail "simulator"
echo "=== stop time per state, Linux"
ORVSIM_PORT_FILE="$root/$out/orvsim.port" "$linux/bench/bench_stop" "${stop_args[@]}" >"$out/bench_stop.log" 2>&1 ||
    fail "bench_stop"
grep -v '^stop from' "$out/bench_stop.log" || true

echo "=== end to end, Wine"
# shellcheck source=tools/wine-env.sh
source tools/wine-env.sh
export WINEPREFIX="$root/build/bench-wine-prefix"
wine_start
wine_hold_desktop "$root/$win32/bin/wine-hold-desktop.exe" "$out/wine-desktop.out" || fail "Wine desktop"
wine_out="Z:$root/$out"
# Korean Windows: ANSI code page 949.
wine_host() { LC_ALL=ko_KR.UTF-8 wine "$root/$win32/bench/bench_e2e.exe" "$@"; }
wine_module="Z:$root/$win32/bin/OrvSock.dll"
export AVRENAPI_HOME="Z:$root/$out/store"
for round in $(seq $rounds); do
    # Wine's performance counter follows CLOCK_MONOTONIC_RAW: the peer stamps with that clock.
    module_run "Wine latency, module" wine_host "$wine_module" "--mode latency --clock raw --count $samples" -- \
        --count "$samples" --out "$wine_out/latency-wine-orvsock-$round.txt"
    start_peer --mode latency --clock raw --count "$samples" &&
        wine_host raw --port "$server_port" --count "$samples" \
            --out "$wine_out/latency-wine-winsock-$round.txt" >>"$out/e2e.log" 2>&1 || fail "Wine latency, Winsock"
    end_peer "Wine latency, Winsock"
    wine_host wake --count "$samples" --out "$wine_out/latency-wine-wake-$round.txt" \
        >>"$out/e2e.log" 2>&1 || fail "Wine wake"
done
echo "=== stop time per state, Wine"
ORVSIM_PORT_FILE="Z:$root/$out/orvsim.port" LC_ALL=ko_KR.UTF-8 wine "$root/$win32/bench/bench_stop.exe" --label Wine \
    "${stop_args[@]}" >"$out/bench_stop-wine.log" 2>&1 || fail "Wine bench_stop"
grep -v 'stop from' "$out/bench_stop-wine.log" || true
echo "=== cold start, Wine"
start_rounds "cold start, Wine" wine_host "$wine_module" start-wine "$wine_out"
# OrvSockStop with notifications left in the inbox, under Wine: the rows of the Linux measure.
# The host's window takes some 20 k notifications a second under Wine: 2 M of them need the
# longer limit.
echo "=== stop with notifications kept, Wine"
for keep in "${kept[@]}"; do
    count=$keep
    [ "$count" -gt 0 ] || count=1000
    module_run "Wine stop with $keep kept" wine_host "$wine_module" "--mode rate --count $count" -- \
        --measure stop --keep "$keep" --count "$count" --label Wine --limit-seconds 600 \
        --out "$wine_out/stop-wine-kept-$keep.txt"
done
wine_stop
python3 tools/simulator/orvsim.py stop --port-file "$out/orvsim.port" >/dev/null || true

picture="$out/latency.png"
echo
# The distribution's Python: python3-matplotlib is installed for it.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
report_args=(--dir "$out" --picture "$picture")
if [ $quick -eq 1 ]; then
    echo "(quick run: it only shows that every benchmark runs; its figures are too short to judge a goal,"
    echo " which is left to a full run of tools/bench.sh)"
    report_args+=(--no-verdict)
fi
"$py" bench/report.py "${report_args[@]}" || fail "report"

if [ ${#failures[@]} -ne 0 ]; then
    echo "benchmarks that did not run: ${failures[*]}" >&2
    exit 1
fi
