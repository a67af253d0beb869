#!/usr/bin/env bash
# The whole test command, N times, each from a clean clone of this checkout's HEAD (commit first:
# uncommitted changes are not in a clone), to show that it passes on every fresh tree.
#
#   tools/repeat-tests.sh --repeat N [--load] [--long-path] [--keep] [--dir DIR]
#
# --load: a CPU hog on every core this script may use (nproc), at the lowest priority (nice 19),
#         from before the first run to the end of the last;
# --long-path: the clones lie in a folder whose path is at least 100 characters long;
# --keep: the clones are kept (each holds about 3 GB of build trees); by default only their logs;
# --dir: where the clones go (default /tmp/orvsock-repeat).
# Prints each run's steps as they end, and at the end one line per run; the logs of run K stay in
# DIR/logs-K. Exits 0 when every run passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=
load=0
long=0
keep=0
dir=/tmp/orvsock-repeat
while [ $# -gt 0 ]; do
    case "$1" in
        --repeat) runs=$2; shift 2 ;;
        --load) load=1; shift ;;
        --long-path) long=1; shift ;;
        --keep) keep=1; shift ;;
        --dir) dir=$2; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "repeat-tests.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
case "$runs" in
    '' | *[!0-9]* | 0) echo "repeat-tests.sh: --repeat takes a number of runs" >&2; exit 2 ;;
esac

commit=$(git -C "$root" rev-parse HEAD) || exit 1
git -C "$root" diff --quiet HEAD || echo "note: uncommitted changes are not tested; the clones are of $commit"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
base=$dir
if [ $long -eq 1 ]; then
    base=$dir/a-folder-whose-path-is-long-enough-to-show-that-nothing-depends-on-a-short-build-path
fi

hogs=()
stop_hogs() {
    [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null
    hogs=()
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT TERM
if [ $load -eq 1 ]; then
    for _ in $(seq "$(nproc)"); do
        nice -n 19 bash -c 'while :; do :; done' &
        hogs+=($!)
    done
    echo "load: ${#hogs[@]} CPU hogs at nice 19"
fi

lines=()
all_passed=1
for k in $(seq "$runs"); do
    clone=$base/run-$k
    rm -rf "$clone"
    mkdir -p "$(dirname "$clone")"
    git clone -q --no-hardlinks "$root" "$clone" && git -C "$clone" checkout -q "$commit" || exit 1
    echo "=== run $k of $runs: $clone (${#clone} characters)"
    start=$SECONDS
    bash "$clone/tools/run-tests.sh" >"$dir/run-$k.out" 2>&1
    rc=$?
    took=$((SECONDS - start))
    sed -n '/^=== Summary$/,$p' "$dir/run-$k.out" | sed 's/^/  /'
    verdict=PASS
    [ $rc -eq 0 ] || { verdict=FAIL; all_passed=0; }
    failing=$(grep -E '^FAIL  ' "$dir/run-$k.out" | sed 's/^FAIL  //; s/  (.*//' | sort -u | paste -sd, -)
    lines+=("run $k: $verdict in $((took / 60)) min $((took % 60)) s$([ $load -eq 1 ] && echo ', loaded')$([ $long -eq 1 ] && echo ", path of ${#clone} characters")${failing:+; failed: $failing}")
    rm -rf "$dir/logs-$k"
    cp -r "$clone/build/logs" "$dir/logs-$k" 2>/dev/null
    cp "$dir/run-$k.out" "$dir/logs-$k/" 2>/dev/null
    # The clone's own Wine server, if a failing run left one behind.
    WINEPREFIX="$clone/build/wine-prefix" wineserver -k >/dev/null 2>&1 || true
    [ $keep -eq 1 ] || rm -rf "$clone"
done
stop_hogs

echo
echo "=== Runs of $commit"
printf '%s\n' "${lines[@]}"
[ $all_passed -eq 1 ]
