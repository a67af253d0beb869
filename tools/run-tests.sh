#!/usr/bin/env bash
# The whole test run: installs what is missing, builds every tree and runs the native tests
# under AddressSanitizer/UndefinedBehaviorSanitizer and the Windows tests under Wine.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh || exit 1

jobs=$(nproc)
results=()
failed=0
step() { # step <name> <command...>
    local name=$1; shift
    echo "=== $name"
    if "$@"; then results+=("PASS  $name"); else results+=("FAIL  $name"); failed=$((failed + 1)); fi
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
wine_start
step "tests win32 (Wine)" ctest --test-dir build/win32 --output-on-failure -j "$jobs"
# The packages from the release trees (build/linux, build/win32), each used alone by a host.
step "packages" bash tests/package/package-test.sh
wine_stop

# Every benchmark in a short run, only to see that each runs (tools/bench.sh alone measures).
step "benchmarks run (quick)" bash tools/bench.sh --quick

echo
echo "=== Summary"
printf '%s\n' "${results[@]}"
passed=$(( ${#results[@]} - failed ))
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
