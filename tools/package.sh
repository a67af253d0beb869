#!/usr/bin/env bash
# Makes the two packages an integrator gets, from the release trees (build/linux and
# build/win32, brought up to date here first unless --no-build; ORV_LINUX_TREE and
# ORV_WIN32_TREE name other trees):
#   build/package/OrvSock-<version>-win32.zip          bin/OrvSock.dll, bin/OrvSock.pdb, include/OrvSock.h,
#                                                      lib/OrvSock.def, lib/libOrvSock.dll.a, lib/OrvSock.lib
#   build/package/OrvSock-<version>-linux-x86_64.tar.gz lib/OrvSock.so, include/OrvSock.h,
#                                                      lib/cmake/OrvSock/, lib/pkgconfig/orvsock.pc
# Each also holds LICENSE, CHANGELOG.md and the integrator's documents with their pictures,
# the sample hosts' sources, the server simulator and the sample hosts' test (what the guide
# links to, at the same relative places). The environment
# library's stand-in (AvrenApi) is not in them: customers' machines have the real one.
#   tools/package.sh [--out DIR] [--no-build] [--sign CERT.p12 [--pass-file FILE] [--timestamp URL]]
# --sign signs the zip's DLL with Authenticode (SHA-256) with the certificate and key of the
# PKCS#12 file, whose password is read from --pass-file or else from the environment variable
# ORV_SIGN_PASSWORD (never from the command line, which other users and logs can see).
# --timestamp adds an RFC 3161 time-stamp from that service; without it the signature has none
# and is valid only while the certificate is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/package"
build=1
sign=
pass_file=
timestamp=
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --out=*) out=${1#--out=}; shift ;;
        --no-build) build=0; shift ;;
        --sign) sign=$2; shift 2 ;;
        --sign=*) sign=${1#--sign=}; shift ;;
        --pass-file) pass_file=$2; shift 2 ;;
        --pass-file=*) pass_file=${1#--pass-file=}; shift ;;
        --timestamp) timestamp=$2; shift 2 ;;
        --timestamp=*) timestamp=${1#--timestamp=}; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -n "$sign" ]; then
    [ -r "$sign" ] || { echo "--sign: cannot read $sign" >&2; exit 2; }
    if [ -n "$pass_file" ]; then
        [ -r "$pass_file" ] || { echo "--pass-file: cannot read $pass_file" >&2; exit 2; }
    elif [ -z "${ORV_SIGN_PASSWORD+set}" ]; then
        echo "--sign: give the certificate's password in ORV_SIGN_PASSWORD or with --pass-file" >&2
        exit 2
    fi
    command -v osslsigncode >/dev/null || { echo "--sign needs osslsigncode (tools/setup.sh)" >&2; exit 1; }
elif [ -n "$pass_file$timestamp" ]; then
    echo "--pass-file and --timestamp go with --sign" >&2
    exit 2
fi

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

# sign_dll <dll>: Authenticode-signs the DLL in place. The password reaches osslsigncode on
# its standard input, from a file or from printf (a shell builtin: no process shows it).
sign_dll() {
    local dll=$1 args=(-pkcs12 "$sign" -readpass - -h sha256 -n OrvSock)
    [ -z "$timestamp" ] || args+=(-ts "$timestamp")
    if [ -n "$pass_file" ]; then
        osslsigncode sign "${args[@]}" -in "$dll" -out "$dll.signed" <"$pass_file" >/dev/null
    else
        printf '%s' "$ORV_SIGN_PASSWORD" | osslsigncode sign "${args[@]}" -in "$dll" -out "$dll.signed" >/dev/null
    fi || { rm -f "$dll.signed"; echo "signing $dll failed" >&2; return 1; }
    mv "$dll.signed" "$dll"
}

win=OrvSock-$version-win32
package "$win32_tree" "$win"
[ -z "$sign" ] || sign_dll "$stage/$win/bin/OrvSock.dll"
rm -f "$out/$win.zip"
(cd "$stage" && zip -qr -X "$out/$win.zip" "$win")

linux=OrvSock-$version-linux-x86_64
package "$linux_tree" "$linux"
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$linux.tar.gz" "$linux"

echo "$out/$win.zip"
echo "$out/$linux.tar.gz"
