#!/usr/bin/env bash
# Installs what the builds, the tests and the demo need on a fresh Debian machine:
# CMake, Ninja, GoogleTest, MinGW-w64 for i686 (posix threads), Wine with wine32, libcurl;
# for the packages LLVM's tools (llvm-dlltool makes OrvSock.lib, llvm-pdbutil reads the PDB),
# lld (lld-link links the MSVC-style test host) and osslsigncode (Authenticode).
set -euo pipefail

packages=(cmake ninja-build g++ googletest libcurl4-openssl-dev python3 openssl
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine wine32:i386
          libbenchmark-dev libhiredis-dev python3-matplotlib strace tshark
          clang libclang-rt-14-dev
          xvfb imagemagick fonts-nanum
          nlohmann-json3-dev zip unzip pkg-config
          llvm lld osslsigncode)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_line="dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  $install_line" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
dpkg --add-architecture i386
apt-get update -qq
# tshark's package asks whether ordinary users may capture; they need not.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
