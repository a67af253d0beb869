#!/usr/bin/env bash
# The whole test run: installs what is missing, builds every tree and runs the native tests
# under AddressSanitizer/UndefinedBehaviorSanitizer and ThreadSanitizer, the Windows tests under
# Wine, the packages, the fuzz targets and the benchmarks' quick run.
#
#   tools/run-tests.sh                 one run in this checkout
#   tools/run-tests.sh --repeat N ...  N runs from clean clones (tools/repeat-tests.sh --help)
#
# Each step prints one line with its result and duration, and a line of progress every 30 s
# while it runs; its own output (compilers, Ninja, CTest) goes to build/logs/<step>.log, whose
# tail a failing step prints.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case "${1:-}" in
    --repeat) exec bash tools/repeat-tests.sh "$@" ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    "") ;;
    *) echo "usage: tools/run-tests.sh [--repeat N [--load] [--long-path]]" >&2; exit 2 ;;
esac

started=$SECONDS
echo "installing what is missing (Debian packages)"
bash tools/setup.sh || exit 1

jobs=$(nproc)
logs=$root/build/logs
rm -rf "$logs"
mkdir -p "$logs"
results=()
failed=0
count=0

# progress_of <log>: where a running step is, from its log: Ninja's counter, or CTest's count of
# ended tests and the names of those still running, or the last line.
progress_of() {
    local line
    line=$(awk '
        /^\[[0-9]+\/[0-9]+\]/ { ninja = $1 }
        /^ +Start +[0-9]+: / { running[$3] = 1 }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            split($1, c, "/"); total = c[2]; ended++
            sub(/^.*Test +#[0-9]+: /, ""); delete running[$1]
        }
        END {
            if (total) {
                names = ""; for (r in running) names = names " " r
                printf "%d of %d tests ended; running:%s", ended, total, names
            } else if (ninja) printf "Ninja %s", ninja
        }' "$1")
    [ -n "$line" ] || line=$(tail -c 2000 "$1" | tr -d '\r' | grep -a . | tail -1)
    printf '%s' "${line:0:110}" | sed 's/^ *//'
}

# step <name> <command...>: runs the command with its output in its own log.
step() {
    local name=$1; shift
    count=$((count + 1))
    local log start pid rc next
    log="$logs/$(printf '%02d' $count)-$(tr -cs 'A-Za-z0-9' '-' <<<"$name" | sed 's/-*$//').log"
    start=$SECONDS
    echo "--- $name (log: ${log#"$root/"})"
    "$@" >"$log" 2>&1 </dev/null &
    pid=$!
    next=$((start + 30))
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        if [ $SECONDS -ge $next ]; then
            echo "    $((SECONDS - start)) s: $(progress_of "$log")"
            next=$((next + 30))
        fi
    done
    wait "$pid"
    rc=$?
    local took=$((SECONDS - start))
    if [ $rc -eq 0 ]; then
        results+=("PASS  $name  (${took} s)")
        echo "PASS  $name  (${took} s)"
    else
        results+=("FAIL  $name  (${took} s)")
        failed=$((failed + 1))
        echo "FAIL  $name  (${took} s, exit $rc); what it said, then the end of ${log#"$root/"}:"
        grep -aE '\[  FAILED  \]|Failure$|^Expected|Which is|actual|error:|\*\*\*|^FAIL|ERROR|SUMMARY|Timeout' "$log" |
            head -40 | sed 's/^/    | /'
        echo "    ..."
        tail -n 40 "$log" | sed 's/^/    | /'
    fi
}

# Nothing above the platform layer may test the platform in the preprocessor.
# OrvSock.h alone is exempt: it is the interface of C hosts on both systems, built by their own
# compilers, and must name the calling convention and the import of each.
no_platform_ifdefs() {
    local hits
    hits=$(grep -rnE '_WIN32|__linux__|_MSC_VER|__MINGW32__' --include='*.h' --include='*.c' --include='*.cpp' \
        QuroApi QuroSock QuroApiMfc DLL AvrenApi tools tests 2>/dev/null | grep -v '^DLL/OrvSock/include/OrvSock\.h:')
    [ -z "$hits" ] || { echo "$hits"; return 1; }
}
step "no platform tests outside platform/" no_platform_ifdefs

step "build linux" bash tools/build.sh linux
step "build linux-asan" bash tools/build.sh linux-asan
step "build linux-tsan" bash tools/build.sh linux-tsan
step "build win32" bash tools/build.sh win32

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "tests linux-asan" ctest --test-dir build/linux-asan --output-on-failure -j "$jobs"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
step "tests linux-tsan" ctest --test-dir build/linux-tsan --output-on-failure -j "$jobs"

# The transport as an ordinary user: some socket options need privileges that users lack.
as_unprivileged_user() {
    local user=orvsock-test scratch
    if [ "$(id -u)" -ne 0 ]; then
        ctest --test-dir build/linux-asan --output-on-failure -R 'test_quro_(socket|poll)'
        return
    fi
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || return 1
    scratch=$(mktemp -d)
    find build/linux-asan/tests -type f -name 'test_quro_socket' -o -type f -name 'test_quro_poll' |
        xargs -r cp -t "$scratch"
    chown -R "$user" "$scratch"
    # The poll client's tests talk to the simulator too.
    python3 tools/simulator/orvsim.py start --port-file "$scratch/orvsim.port" >/dev/null || return 1
    chmod a+r "$scratch/orvsim.port"
    local rc=0 binary
    for binary in "$scratch"/test_quro_*; do
        [ -e "$binary" ] || continue
        echo "--- $(basename "$binary") as $user"
        (cd "$scratch" && runuser -u "$user" -- env HOME="$scratch" ASAN_OPTIONS="$ASAN_OPTIONS" \
            ORVSIM_PORT_FILE="$scratch/orvsim.port" "$binary") || rc=1
    done
    python3 tools/simulator/orvsim.py stop --port-file "$scratch/orvsim.port" >/dev/null || true
    rm -rf "$scratch"
    return $rc
}
step "transport tests as an unprivileged user" as_unprivileged_user

# The packet dissector under tshark, on a capture that the simulator wrote.
step "dissector (tshark)" python3 -m unittest discover -s tools/dissector/tests

# Every fuzz target for 20 s from its seeds, five at a time: a regression in a decoder shows here.
step "fuzz targets (20 s each)" bash tools/fuzz.sh --seconds 20 --jobs 5

source tools/wine-env.sh
# build/logs/wineserver.log: when the server of the Windows steps started and how it ended, and
# any time during the steps when it was not the only server of the prefix.
export WINE_SERVER_LOG=$logs/wineserver.log
wine_session() {
    wine_start && wine_hold_desktop build/win32/bin/wine-hold-desktop.exe "$logs/wine-desktop.out"
}
step "Wine server and desktop for the Windows steps" wine_session
wine_watch "$WINE_SERVER_LOG" &
watcher=$!
# Should Wine's own server end under the tests (its keeper writes how to the server log), every
# Windows test then running fails, hangs, or ends with status 0 as if it had passed, which is
# what a Wine program whose server goes away does: every Windows test then runs again on a new
# server, and the summary says so.
wine_tests() {
    ctest --test-dir build/win32 --output-on-failure -j "$jobs"
    local rc=$?
    wine_server_failed || return $rc
    echo "=== the Wine server ended under the tests: $(grep -E 'crashed|ended' "$WINE_SERVER_LOG" | head -2 | paste -sd' ')"
    echo "=== every Windows test runs again on a new server"
    wine_stop
    wine_session && ctest --test-dir build/win32 --output-on-failure -j "$jobs"
}
step "tests win32 (Wine)" wine_tests
# The packages from the release trees (build/linux, build/win32), each used alone by a host.
step "packages" bash tests/package/package-test.sh
kill "$watcher" 2>/dev/null
if grep -q -E 'crashed|ended|now:' "$WINE_SERVER_LOG" 2>/dev/null; then
    echo "note: the Wine steps' server did not stay alone and alive to the end ($WINE_SERVER_LOG):"
    grep -E 'crashed|ended|now:|core' "$WINE_SERVER_LOG" | head -6 | sed 's/^/    /'
    grep -q '^=== the Wine server ended under the tests' "$logs"/*-tests-win32-Wine.log &&
        echo "    every Windows test ran again on a new server: see the step's log"
fi
wine_stop

# Every benchmark in a short run, only to see that each runs: goals are judged by a full run of
# tools/bench.sh, not here.
step "benchmarks run (quick: each one runs, no goal judged)" bash tools/bench.sh --quick

echo
echo "=== Summary"
printf '%s\n' "${results[@]}"
passed=$(( ${#results[@]} - failed ))
total=$((SECONDS - started))
echo "steps: $passed passed, $failed failed, in $((total / 60)) min $((total % 60)) s;" \
    "build/ holds $(du -sh build 2>/dev/null | cut -f1); logs in build/logs"
[ "$failed" -eq 0 ]
