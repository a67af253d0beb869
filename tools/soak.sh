#!/usr/bin/env bash
# The chaos soak: the built module, through its exports, against a notification server and an
# information service that inject a seeded schedule of faults. Prints the faults injected and
# the notifications sent, delivered, lost, duplicated and forged; exits 0 when none was lost,
# duplicated, forged or reordered.
#
#   tools/soak.sh [--wine] [--minutes N] [--seconds N] [--seed S] [--build DIR] [--log FILE] [--verbose]
#
# --wine: the real DLL, cross-compiled, under Wine (default tree build/soak-win32);
# --build: the tree to build and run (default build/soak, a release tree with the test support);
# --log: the module's log is kept in FILE; --verbose: every fault is printed as it is injected.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build/soak"
args=()
minutes=10
seconds=
seed=1
wine=0
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --build) tree=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
        --log) args+=(--log "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"); shift 2 ;;
        --verbose) args+=("$1"); shift ;;
        --wine) wine=1; [ "$tree" != "$root/build/soak" ] || tree="$root/build/soak-win32"; shift ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
case "$minutes$seconds$seed" in
    *[!0-9]*) echo "soak.sh: --minutes, --seconds and --seed take whole numbers" >&2; exit 2 ;;
esac
[ -n "$seconds" ] || seconds=$((minutes * 60))

configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ $wine -eq 0 ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake")
if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$tree" -G Ninja "${configure[@]}" >/dev/null
fi
targets=(orvsock-soak OrvSock AvrenApi)
[ $wine -eq 0 ] || targets+=(wine-hold-desktop)
cmake --build "$tree" --target "${targets[@]}" >/dev/null
if [ $wine -eq 0 ]; then
    exec "$tree/tests/soak/orvsock-soak" --seconds "$seconds" --seed "$seed" "${args[@]}"
fi
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
export WINEPREFIX="$tree/wine-prefix"
wine_start
wine_hold_desktop "$tree/bin/wine-hold-desktop.exe" "$tree/wine-desktop.out"
# A --log path is a Linux path: Wine sees the Linux root as drive Z:.
for i in "${!args[@]}"; do
    [ "${args[$i]}" != --log ] || args[$((i + 1))]="Z:${args[$((i + 1))]}"
done
rc=0
# Korean Windows: ANSI code page 949.
LC_ALL=ko_KR.UTF-8 wine "$tree/tests/soak/orvsock-soak.exe" --seconds "$seconds" --seed "$seed" "${args[@]}" || rc=$?
wine_stop
exit $rc
