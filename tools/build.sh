#!/usr/bin/env bash
# Configures and builds one tree: linux (the module as a host loads it), linux-asan and
# linux-tsan (the tests under sanitizers) or win32 (the DLL and its tests, cross-compiled).
# linux and win32 are the release trees: -O2, the modules stripped as they ship.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$1
case "$tree" in
    linux)      args=(-DORV_TESTS=OFF -DORV_STRIP=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    linux-asan) args=(-DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    linux-tsan) args=(-DORV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    win32)      args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DORV_STRIP=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    *) echo "unknown tree: $tree" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$tree" -G Ninja "${args[@]}" >/dev/null
cmake --build "$root/build/$tree" -- -k 0
