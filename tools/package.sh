#!/usr/bin/env bash
# Makes the two packages an integrator gets, from the release trees (build/linux and
# build/win32, brought up to date here first unless --no-build; ORV_LINUX_TREE and
# ORV_WIN32_TREE name other trees):
#   build/package/OrvSock-<version>-win32.zip          bin/OrvSock.dll, bin/OrvSock.pdb, include/OrvSock.h,
#                                                      lib/OrvSock.def, lib/libOrvSock.dll.a, lib/OrvSock.lib
#   build/package/OrvSock-<version>-linux-x86_64.tar.gz lib/OrvSock.so, include/OrvSock.h,
#                                                      lib/cmake/OrvSock/, lib/pkgconfig/orvsock.pc
# Each also holds LICENSE, CHANGELOG.md and the integrator's documents. The environment
# library's stand-in (AvrenApi) is not in them: customers' machines have the real one.
#   tools/package.sh [--out DIR] [--no-build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/package"
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --out=*) out=${1#--out=}; shift ;;
        --no-build) build=0; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

version=$(sed -n 's/^project(OrvSock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

linux_tree=${ORV_LINUX_TREE:-$root/build/linux}
win32_tree=${ORV_WIN32_TREE:-$root/build/win32}
if [ $build = 1 ]; then
    bash "$root/tools/setup.sh"
    bash "$root/tools/build.sh" linux >/dev/null
    bash "$root/tools/build.sh" win32 >/dev/null
fi

mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# package <tree> <name>: installs the shipped component of the tree into a folder of that name.
package() {
    local tree=$1 name=$2
    rm -rf "${stage:?}/$name"
    cmake --install "$tree" --prefix "$stage/$name" --component OrvSock >/dev/null
}

win=OrvSock-$version-win32
package "$win32_tree" "$win"
rm -f "$out/$win.zip"
(cd "$stage" && zip -qr -X "$out/$win.zip" "$win")

linux=OrvSock-$version-linux-x86_64
package "$linux_tree" "$linux"
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$linux.tar.gz" "$linux"

echo "$out/$win.zip"
echo "$out/$linux.tar.gz"
