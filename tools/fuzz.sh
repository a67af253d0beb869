#!/usr/bin/env bash
# Builds the libFuzzer programs (fuzz/) in a clang tree of their own, build/fuzz, and runs each
# target from its committed seeds (fuzz/corpus/<target>) plus the corpus it grew in earlier runs
# (build/fuzz/corpus/<target>).
#
#   tools/fuzz.sh [--seconds N] [--jobs J] [target...]
#
# --seconds: how long each target runs (default 1800); --jobs: targets at a time (default 4);
# targets: head body reader xml conninfo url time limitfile strings envstore httpreply onreceive
# cache httpparse (default all).
# Exits 1 when a target crashed, leaked, hung or broke an invariant; the input that did it is
# left in build/fuzz/crashes/<target>/ and named in the output. Once its fault is fixed, copy it
# into fuzz/corpus/<target>/ so that the corpus replay test keeps it fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=(head body reader xml conninfo url time limitfile strings envstore httpreply onreceive cache httpparse)
seconds=1800
jobs=4
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
    [ -d "$root/fuzz/corpus/$t" ] || { echo "unknown target: $t" >&2; exit 2; }
done

tree=$root/build/fuzz
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON \
    -DORV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target "${targets[@]/#/fuzz_}" -- -j "$jobs"

# run_target <name>: one libFuzzer run; its output goes to build/fuzz/logs/<name>.log.
run_target() {
    local t=$1 grown=$tree/corpus/$1 crashes=$tree/crashes/$1 log=$tree/logs/$1.log
    # The reply-path targets take inputs as large as a reply gets (64 KiB), where a cost that
    # grows faster than the input shows; the others keep libFuzzer's default.
    local size=()
    case "$t" in xml|conninfo|httpreply) size=(-max_len=65536) ;; esac
    mkdir -p "$grown" "$crashes" "$tree/logs" "$tree/work/$t"
    # New inputs go to the first folder only; the committed seeds are read, never written.
    # -malloc_limit_mb: a single allocation of this size is a fault (no message comes near it).
    if (cd "$tree/work/$t" && "$tree/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$crashes/" "${size[@]}" \
        "$grown" "$root/fuzz/corpus/$t") >"$log" 2>&1; then
        echo "PASS  $t  $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}') runs"
    else
        echo "FAIL  $t  (log: $log)"
        grep -E 'fuzz check failed|ERROR: |SUMMARY: ' "$log" | head -5 | sed 's/^/      /'
        grep -o 'Test unit written to .*' "$log" | sed 's/^/      /'
        return 1
    fi
}
export -f run_target
export tree root seconds

echo "fuzzing ${targets[*]} for ${seconds} s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}
