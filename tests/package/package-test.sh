#!/usr/bin/env bash
# The packages as an integrator gets them: tools/package.sh makes both from the release trees
# (build/linux and build/win32, already built; ORV_LINUX_TREE and ORV_WIN32_TREE name others),
# and each is unpacked in a scratch folder and used alone, without this checkout:
#   - the contents are exactly what ships (no AvrenApi, no debug files), every relative link of
#     the guide resolving inside each package; the modules stripped with a .gnu_debuglink, the
#     export tables right, and no test-only code in the modules' symbol tables (read from the
#     debug files the release trees keep); the DLL's CodeView record matching the shipped PDB,
#     whose public symbols name its functions;
#   - Linux: the sample host built with CMake's find_package(OrvSock) and run against the
#     simulator beside the package's module, a host linked to OrvSock::OrvSock from a CMake
#     project of its own, and one built with orvsock.pc's flags;
#   - Windows (under Wine, which the caller has started: source tools/wine-env.sh; wine_start):
#     the sample host built from the zip's sources and header; a MinGW project's hosts linked to
#     OrvSock::OrvSock from the zip's CMake package, one of them run against the zip's simulator
#     until it gets a caller-id; hosts linked with the zip's libOrvSock.dll.a and OrvSock.lib;
#     an MSVC-style host (clang in MSVC mode, lld-link, no C runtime) linked with OrvSock.lib,
#     also against the simulator;
#   - the header's loader warning-free in C89 and C++ hosts, and a 64-bit Windows compile refused;
#   - the DLL's version: the build number as its fourth part, company and copyright;
#   - Authenticode: package.sh --sign with a test CA's certificate, verified; unsigned otherwise.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/package"
version=$(sed -n 's/^project(OrvSock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
check="$root/tests/DLL/OrvSock/exporttable/check-exports.sh"
linux_tree=${ORV_LINUX_TREE:-$root/build/linux}
win32_tree=${ORV_WIN32_TREE:-$root/build/win32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
run() { # run <what> <command...>: the command's output only when it fails
    local what=$1 out; shift
    if out=$("$@" 2>&1); then pass "$what"; else fail "$what"; echo "$out" | tail -n 30 | sed 's/^/    /'; fi
}

bash "$root/tools/package.sh" --no-build --out "$work/out" >/dev/null || { echo "FAIL tools/package.sh"; exit 1; }
win=OrvSock-$version-win32
linux=OrvSock-$version-linux-x86_64
zip=$work/out/$win.zip
tgz=$work/out/$linux.tar.gz

# What is inside, exactly. The CMake package of each is made by install(EXPORT).
cmake_package=$(printf 'lib/cmake/OrvSock/%s\n' OrvSockConfig.cmake OrvSockConfigVersion.cmake OrvSockTargets.cmake \
    OrvSockTargets-relwithdebinfo.cmake)
want_win=$(printf '%s\n' CHANGELOG.md LICENSE bin/OrvSock.dll bin/OrvSock.pdb include/OrvSock.h lib/OrvSock.def lib/OrvSock.lib \
    lib/libOrvSock.dll.a "$cmake_package")
want_linux=$(printf '%s\n' CHANGELOG.md LICENSE include/OrvSock.h lib/OrvSock.so lib/pkgconfig/orvsock.pc "$cmake_package")
# Both also hold the guide's pictures, the sample hosts' sources and the simulator with the
# sample hosts' test, which the guide links to.
shared=$(cd "$root" && printf '%s\n' docs/ARCHITECTURE.md docs/INTEGRATING.md docs/images/*.png \
    samples/win32-host/main.c samples/win32-host/CMakeLists.txt samples/linux-host/main.c \
    samples/linux-host/CMakeLists.txt tools/simulator/orvsim.py tools/simulator/simlib/*.py \
    tools/simulator/examples/demo.jsonl tests/samples/host_test.py)
want_win=$(printf '%s\n%s\n' "$want_win" "$shared")
want_linux=$(printf '%s\n%s\n' "$want_linux" "$shared")
got_win=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$win/||" | sort)
got_linux=$(tar -tzf "$tgz" | grep -v '/$' | sed "s|^$linux/||" | sort)
[ "$got_win" = "$(sort <<<"$want_win")" ] && pass "zip contents" ||
    { fail "zip contents"; diff <(sort <<<"$want_win") <(echo "$got_win") | sed 's/^/    /'; }
[ "$got_linux" = "$(sort <<<"$want_linux")" ] && pass "tar.gz contents" ||
    { fail "tar.gz contents"; diff <(sort <<<"$want_linux") <(echo "$got_linux") | sed 's/^/    /'; }

mkdir -p "$work/win" "$work/linux"
unzip -q "$zip" -d "$work/win"
tar -C "$work/linux" -xzf "$tgz"
W=$work/win/$win
L=$work/linux/$linux

# Every relative link of the guide (pictures included) names a file inside each unpacked package.
guide_links() { # guide_links <package dir>
    local dir link target missing=0
    dir=$(realpath "$1")
    while IFS= read -r link; do
        target=${link%%#*}
        [ -n "$target" ] || continue
        target=$(realpath -m "$dir/docs/$target")
        case $target in "$dir"/*) ;; *) echo "outside the package: $link"; missing=1; continue ;; esac
        [ -f "$target" ] || { echo "no file for $link"; missing=1; }
    done < <(grep -o '\](\([^)]*\))' "$dir/docs/INTEGRATING.md" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z][a-z+.-]*:')
    [ $missing = 0 ]
}
run "the guide's relative links resolve inside the zip" guide_links "$W"
run "the guide's relative links resolve inside the tar.gz" guide_links "$L"

# Stripped, each pointing at its debug file; export tables; no test-only code.
stripped() { # stripped <objdump> <module> <debug file name>
    local sections
    sections=$("$1" -h "$2") || return 1
    grep -q '\.debug_info' <<<"$sections" && { echo "debug information left in $2"; return 1; }
    "$1" -s -j .gnu_debuglink "$2" | grep -q "${3:0:10}" || { echo "no .gnu_debuglink to $3 in $2"; return 1; }
}
run "OrvSock.dll stripped, linked to OrvSock.dll.debug" stripped i686-w64-mingw32-objdump "$W/bin/OrvSock.dll" OrvSock.dll.debug
run "OrvSock.so stripped, linked to OrvSock.so.debug" stripped objdump "$L/lib/OrvSock.so" OrvSock.so.debug
run "export table of the shipped DLL" bash "$check" pe i686-w64-mingw32-objdump "$W/bin/OrvSock.dll"
run "dynamic symbols of the shipped .so" bash "$check" elf nm "$L/lib/OrvSock.so"
run "no test-only code in the DLL" bash "$check" test-only i686-w64-mingw32-nm "$win32_tree/bin/OrvSock.dll.debug"
run "no test-only code in the .so" bash "$check" test-only nm "$linux_tree/bin/OrvSock.so.debug"
run "the shipped DLL is the release tree's" cmp "$W/bin/OrvSock.dll" "$win32_tree/bin/OrvSock.dll"

# Symbols for a crash dump: the DLL's Debug Directory holds a CodeView record naming the PDB
# beside it, whose GUID and age are the record's (a debugger takes no other), and the PDB's
# public symbols name the module's functions, exported and internal.
pdb_matches() { # pdb_matches <dll> <pdb>
    local record stored
    record=$(python3 "$here/pe_info.py" codeview "$1") || return 1
    stored=$(python3 "$here/pe_info.py" pdb "$2") || return 1
    [ "${record##* }" = OrvSock.pdb ] || { echo "the record names ${record##* }"; return 1; }
    [ "${record% *}" = "$stored" ] || { echo "DLL's record $record, PDB's $stored"; return 1; }
}
run "OrvSock.dll's CodeView record matches the shipped OrvSock.pdb" pdb_matches "$W/bin/OrvSock.dll" "$W/bin/OrvSock.pdb"
pdb_publics() { # pdb_publics <pdb>: every exported function and the module object's code
    local publics name
    publics=$(llvm-pdbutil dump -publics "$1") || return 1
    for name in $(sed -n 's/^ *\(OrvSock[A-Za-z]*\) @.*/\1/p' "$root/DLL/OrvSock/OrvSock.def") COrvSockApp; do
        grep -q "S_PUB32 .*\`_\{1,2\}[A-Za-z0-9]*$name" <<<"$publics" || { echo "no public symbol for $name"; return 1; }
    done
}
run "OrvSock.pdb's public symbols name the module's functions" pdb_publics "$W/bin/OrvSock.pdb"

# Linux: CMake's find_package, from a project that knows only the unpacked package.
run "linux sample host with find_package(OrvSock)" \
    bash -c "cmake -S '$root/samples/linux-host' -B '$work/b-sample' -G Ninja -DCMAKE_PREFIX_PATH='$L' >/dev/null &&
             cmake --build '$work/b-sample'"
# That sample, beside the package's module and the environment library's stand-in as a customer
# machine has its own, against the simulator: login, caller-id and SMS shown, stopped.
sample_run() {
    local dir=$work/run-sample rc=0
    mkdir -p "$dir"
    cp "$work/b-sample/orvsock-linux-host" "$L/lib/OrvSock.so" "$linux_tree/bin/AvrenApi.so" "$dir/" || return 1
    python3 "$root/tools/simulator/orvsim.py" start --port-file "$work/orvsim.port" >/dev/null || return 1
    ORVSIM_PORT_FILE="$work/orvsim.port" PYTHONDONTWRITEBYTECODE=1 \
        python3 "$root/tests/samples/host_test.py" --kind linux --host "$dir/orvsock-linux-host" || rc=1
    python3 "$root/tools/simulator/orvsim.py" stop --port-file "$work/orvsim.port" >/dev/null || true
    return $rc
}
run "linux sample from the package shows caller-id and SMS from the simulator" sample_run
mkdir -p "$work/linked"
cp "$here/LinkedHost.c" "$work/linked/"
cat >"$work/linked/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(linked-host C)
find_package(OrvSock 1.0 REQUIRED)
add_executable(linked-host LinkedHost.c)
set_target_properties(linked-host PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
target_compile_options(linked-host PRIVATE -Wall -Wextra -Werror -pedantic-errors)
target_link_libraries(linked-host PRIVATE OrvSock::OrvSock)
# The module's path, as hosts that load it at run time take it.
target_compile_definitions(linked-host PRIVATE "MODULE=\"${OrvSock_MODULE}\"")
CMAKE
run "linux host linked to OrvSock::OrvSock" \
    bash -c "cmake -S '$work/linked' -B '$work/b-linked' -G Ninja -DCMAKE_PREFIX_PATH='$L' >/dev/null &&
             cmake --build '$work/b-linked' && '$work/b-linked/linked-host' | grep -qx 'OK $version'"
run "OrvSock_MODULE names the unpacked module" grep -q "MODULE=\\\\\"$L/lib/OrvSock.so\\\\\"" "$work/b-linked/build.ninja"
pc() { PKG_CONFIG_PATH="$L/lib/pkgconfig" pkg-config "$@"; }
pc_libs_form() { # Libs: -L<the package's lib> -l:OrvSock.so (the module has no "lib" prefix)
    local dirs names
    dirs=$(pc --libs-only-L orvsock) && names=$(pc --libs-only-l orvsock) || return 1
    [ "$(realpath "$(sed 's/^ *-L//; s/ *$//' <<<"$dirs")")" = "$(realpath "$L/lib")" ] || { echo "-L: $dirs"; return 1; }
    [ "$(sed 's/ *$//' <<<"$names")" = "-l:OrvSock.so" ] || { echo "-l: $names"; return 1; }
}
run "orvsock.pc's Libs in the -L/-l form" pc_libs_form
run "linux host built with orvsock.pc's flags" \
    bash -c "[ \"\$(PKG_CONFIG_PATH='$L/lib/pkgconfig' pkg-config --modversion orvsock)\" = '$version' ] &&
             cc -std=c99 -Wall -Wextra -Werror $(pc --cflags orvsock) '$here/LinkedHost.c' $(pc --libs orvsock) \
                 -o '$work/pc-host' && '$work/pc-host' | grep -qx 'OK $version'"
run "orvsock.pc's module= names the unpacked module" test "$(realpath "$(pc --variable=module orvsock)")" = "$L/lib/OrvSock.so"

# Windows: MinGW with the zip's header and import libraries alone.
run "win32 sample host from the zip's sources with the zip's header" \
    bash -c "cmake -S '$W/samples/win32-host' -B '$work/b-win-sample' -G Ninja \
                 -DCMAKE_TOOLCHAIN_FILE='$root/cmake/toolchain-mingw-i686.cmake' -DORVSOCK_DIR='$W' >/dev/null &&
             cmake --build '$work/b-win-sample'"
# A MinGW project of its own with find_package(OrvSock) from the zip: OrvSock::OrvSock links the
# import library, OrvSock_MODULE names the DLL. Its hosts run under Wine beside the zip's DLL
# alone (no environment library: every look-up asks the service): LinkedHost, and NotifyHost
# against the zip's simulator, which must get a caller-id notification.
mkdir -p "$work/linked-win"
cp "$here/LinkedHost.c" "$here/NotifyHost.c" "$work/linked-win/"
cat "$work/linked/CMakeLists.txt" - >"$work/linked-win/CMakeLists.txt" <<'CMAKE'
add_executable(notify-host NotifyHost.c)
set_target_properties(notify-host PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
target_compile_options(notify-host PRIVATE -Wall -Wextra -Werror -pedantic-errors)
target_link_libraries(notify-host PRIVATE OrvSock::OrvSock)
CMAKE
win_cmake_host() {
    cmake -S "$work/linked-win" -B "$work/b-linked-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_PREFIX_PATH="$W" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null &&
        cmake --build "$work/b-linked-win" || return 1
    grep -q "$W/lib/libOrvSock.dll.a" "$work/b-linked-win/build.ninja" || { echo "not linked with the zip's libOrvSock.dll.a"; return 1; }
    grep -q "MODULE=\\\\\"$W/bin/OrvSock.dll\\\\\"" "$work/b-linked-win/build.ninja" || { echo "OrvSock_MODULE is not the zip's DLL"; return 1; }
    cp "$W/bin/OrvSock.dll" "$work/b-linked-win/" &&
        (cd "$work/b-linked-win" && wine linked-host.exe </dev/null) | tr -d '\r' | grep -qx "OK $version"
}
run "win32 host linked to OrvSock::OrvSock from the zip's CMake package, run under Wine" win_cmake_host
# notify_host <exe>: the host, beside the zip's DLL in a folder of its own, against the zip's simulator.
notify_host() {
    local dir=$work/run-$(basename "$1" .exe) rc=0
    mkdir -p "$dir" && cp "$1" "$W/bin/OrvSock.dll" "$dir/" || return 1
    python3 "$W/tools/simulator/orvsim.py" start --port-file "$dir/orvsim.port" >/dev/null || return 1
    ORVSIM_PORT_FILE="$dir/orvsim.port" PYTHONDONTWRITEBYTECODE=1 \
        python3 "$here/notify_host_test.py" --simulator "$W/tools/simulator" --host "$dir/$(basename "$1")" || rc=1
    python3 "$W/tools/simulator/orvsim.py" stop --port-file "$dir/orvsim.port" >/dev/null || true
    return $rc
}
run "win32 host from the zip's CMake package gets a caller-id from the zip's simulator under Wine" \
    notify_host "$work/b-linked-win/notify-host.exe"
for lib in libOrvSock.dll.a OrvSock.lib; do
    mkdir -p "$work/w-$lib"
    cp "$W/bin/OrvSock.dll" "$work/w-$lib/"
    run "win32 host linked with $lib, run under Wine" \
        bash -c "i686-w64-mingw32-gcc -std=c89 -Wall -Wextra -Werror -pedantic-errors -I'$W/include' \
                     '$here/LinkedHost.c' '$W/lib/$lib' -o '$work/w-$lib/linked-host.exe' &&
                 cd '$work/w-$lib' && wine linked-host.exe </dev/null | tr -d '\r' | grep -qx 'OK $version'"
done

# OrvSock.lib as an MSVC-style toolchain links it: NotifyHost compiled by clang in MSVC mode,
# without a C runtime (its own entry point), linked by lld-link with its default /SAFESEH
# against the zip's OrvSock.lib and import libraries of the system DLLs in the SDK's format
# (made here for the functions it calls); run under Wine against the zip's simulator.
msvc_host() {
    local d=$work/msvc
    mkdir -p "$d" || return 1
    printf '%s\n' 'LIBRARY kernel32.dll' EXPORTS GetStdHandle@4 WriteFile@20 ExitProcess@4 GetEnvironmentVariableA@12 \
        GetModuleHandleA@4 >"$d/kernel32.def"
    printf '%s\n' 'LIBRARY user32.dll' EXPORTS RegisterClassA@4 CreateWindowExA@48 DefWindowProcA@16 GetMessageA@16 \
        DispatchMessageA@4 PostQuitMessage@4 SetTimer@16 DestroyWindow@4 >"$d/user32.def"
    llvm-dlltool -m i386 -k -d "$d/kernel32.def" -l "$d/kernel32.lib" &&
        llvm-dlltool -m i386 -k -d "$d/user32.def" -l "$d/user32.lib" &&
        clang --target=i686-pc-windows-msvc -ffreestanding -DNO_CRT -std=c89 -Wall -Wextra -Werror -I"$W/include" \
            -c "$here/NotifyHost.c" -o "$d/NotifyHost.obj" &&
        lld-link /nologo /NODEFAULTLIB /ENTRY:HostEntry /SUBSYSTEM:CONSOLE /OUT:"$d/msvc-notify-host.exe" \
            "$d/NotifyHost.obj" "$W/lib/OrvSock.lib" "$d/kernel32.lib" "$d/user32.lib" || return 1
    notify_host "$d/msvc-notify-host.exe"
}
run "clang (MSVC mode) host linked by lld-link with the zip's OrvSock.lib gets a caller-id under Wine" msvc_host

# The header as hosts include it, from each package: the loader included but not called in
# C89, and called in C++ under -Wold-style-cast, warning-free with gcc/g++ and MinGW; the C++
# MinGW host loads the zip's DLL under Wine. A 64-bit Windows compile stops at the header's
# message: a 64-bit process cannot load the 32-bit DLL.
loader_hosts() { # loader_hosts <package dir> <C compiler> <C++ compiler> <wine|native>
    local dir=$1 cc=$2 cxx=$3 run_dir=$work/loader-$4 link=(-ldl) exe=loader-host
    local warn=(-Wall -Wextra -Werror -pedantic-errors)
    [ "$4" = wine ] && { link=(-static); exe=loader-host.exe; }
    mkdir -p "$run_dir" &&
        "$cc" -std=c89 "${warn[@]}" -I"$dir/include" "$here/LoaderHost.c" "${link[@]}" -o "$run_dir/unused-$exe" &&
        "$cxx" -std=c++98 "${warn[@]}" -Wold-style-cast -Wuseless-cast -DUSE_LOADER -x c++ -I"$dir/include" \
            "$here/LoaderHost.c" -x none "${link[@]}" -o "$run_dir/$exe" || return 1
    if [ "$4" = wine ]; then
        cp "$dir/bin/OrvSock.dll" "$run_dir/" &&
            (cd "$run_dir" && wine "$exe" OrvSock.dll </dev/null) | tr -d '\r' | grep -qx "OK $version"
    else
        "$run_dir/$exe" "$dir/lib/OrvSock.so" | grep -qx "OK $version"
    fi
}
run "OrvSock.h's loader in C89 unused and in C++ (-Wold-style-cast) used, gcc and g++" loader_hosts "$L" gcc g++ native
run "OrvSock.h's loader in C89 unused and in C++ (-Wold-style-cast) used, MinGW, run under Wine" \
    loader_hosts "$W" i686-w64-mingw32-gcc i686-w64-mingw32-g++ wine
win64_refused() {
    local out
    if command -v x86_64-w64-mingw32-gcc >/dev/null; then
        out=$(x86_64-w64-mingw32-gcc -fsyntax-only -I"$W/include" "$here/LoaderHost.c" 2>&1)
    else
        out=$(clang --target=x86_64-pc-windows-gnu -fsyntax-only -I"$W/include" "$here/LoaderHost.c" 2>&1)
    fi && { echo "a 64-bit compile passed"; return 1; }
    grep -q "a 64-bit process cannot load it" <<<"$out" || { echo "$out"; return 1; }
}
run "a 64-bit Windows host stops at the header's message" win64_refused

# Version identity: the DLL's four numbers, in the fixed part and in the strings, end in the
# build number that cmake/BuildNumber.cmake derives from this checkout, which differs from the
# last release's 1.0.0.0 (and is 0 for a tree outside git); the holder is LICENSE's.
dll_version() {
    local build product info want copyright
    build=$(cmake -DPROJECT_SOURCE_DIR="$root" -DPROJECT_VERSION="$version" -P "$here/build-number.cmake" 2>&1) || return 1
    product=$(sed -n 2p <<<"$build")
    build=$(sed -n 1p <<<"$build")
    [ "$product" = "$version.$build (commit $(git -C "$root" rev-parse --short=12 HEAD))" ] ||
        { echo "the version text names no commit: $product"; return 1; }
    mkdir -p "$work/no-git" && cp "$root/CMakeLists.txt" "$work/no-git/" || return 1
    [ "$(cmake -DPROJECT_SOURCE_DIR="$work/no-git" -DPROJECT_VERSION="$version" -P "$here/build-number.cmake" 2>&1)" = \
        "$(printf '0\n%s.0' "$version")" ] ||
        { echo "a tree outside git has a build number"; return 1; }
    if [ "$(git -C "$root" rev-parse -q --verify "refs/tags/v$version^{commit}" 2>/dev/null)" != \
         "$(git -C "$root" rev-parse HEAD 2>/dev/null)" ] && [ "$build" = 0 ]; then
        echo "build number 0 for a commit that is not the release v$version"; return 1
    fi
    [ "$version.$build" != 1.0.0.0 ] || { echo "the last release's version 1.0.0.0"; return 1; }
    copyright=$(grep -m1 '^Copyright ' "$root/LICENSE")
    want=$(printf '%s\n' "$version.$build" "$version.$build" "FileVersion=$version.$build" \
        "ProductVersion=$product" "CompanyName=${copyright#Copyright (c) * }" "LegalCopyright=$copyright")
    info=$(python3 "$here/pe_info.py" version "$1") || return 1
    [ "$info" = "$want" ] || {
        diff <(echo "$want") <(echo "$info")
        echo "(a release tree configured at another commit has another build number: tools/build.sh win32)"
        return 1
    }
}
run "OrvSock.dll's version ends in this commit's build number; company and copyright" dll_version "$W/bin/OrvSock.dll"

# Authenticode: tools/package.sh --sign with a certificate of a test CA made here, its password
# from the environment and from a file; the signature verifies against that CA and against no
# other, the password shows in no output, and the unsigned package says it is unsigned.
make_signer() { # make_signer <dir> <password>: <dir>/ca.pem, <dir>/signer.p12
    local d=$1
    mkdir -p "$d" && cat >"$d/ext.cnf" <<'CNF' &&
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 -subj "/CN=OrvSock Test CA" \
        -config "$d/ext.cnf" -extensions ca 2>/dev/null &&
        openssl req -newkey rsa:2048 -nodes -keyout "$d/leaf.key" -out "$d/leaf.csr" -subj "/CN=OrvSock Test Signer" \
            2>/dev/null &&
        openssl x509 -req -in "$d/leaf.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 1 \
            -extfile "$d/ext.cnf" -extensions leaf -out "$d/leaf.pem" 2>/dev/null &&
        openssl pkcs12 -export -inkey "$d/leaf.key" -in "$d/leaf.pem" -certfile "$d/ca.pem" -out "$d/signer.p12" \
            -passout "pass:$2"
}
signed_package() { # signed_package <how: env|file>: signs, unpacks, verifies the DLL
    local d=$work/sign password="pkg-test-$RANDOM-$RANDOM" log dll
    make_signer "$d" "$password" && make_signer "$d/other" "other-$password" || return 1
    if [ "$1" = env ]; then
        log=$(ORV_SIGN_PASSWORD=$password bash "$root/tools/package.sh" --no-build --out "$d/out-$1" \
            --sign "$d/signer.p12" 2>&1) || { echo "$log"; return 1; }
    else
        printf '%s\n' "$password" >"$d/pass"
        log=$(bash "$root/tools/package.sh" --no-build --out "$d/out-$1" --sign "$d/signer.p12" --pass-file "$d/pass" 2>&1) ||
            { echo "$log"; return 1; }
    fi
    grep -qF "$password" <<<"$log" && { echo "the password in package.sh's output"; return 1; }
    # A wrong password fails, and says so without the password either.
    log=$(ORV_SIGN_PASSWORD="wrong-$password" bash "$root/tools/package.sh" --no-build --out "$d/out-wrong" \
        --sign "$d/signer.p12" 2>&1) && { echo "signed with a wrong password"; return 1; }
    grep -qF "$password" <<<"$log" && { echo "the password in package.sh's output"; return 1; }
    rm -rf "$d/unpacked-$1" && mkdir -p "$d/unpacked-$1" && unzip -q "$d/out-$1/$win.zip" -d "$d/unpacked-$1" || return 1
    dll=$d/unpacked-$1/$win/bin/OrvSock.dll
    osslsigncode verify -CAfile "$d/ca.pem" -in "$dll" >"$d/verify" 2>&1 || { cat "$d/verify"; return 1; }
    grep -q "Subject: /CN=OrvSock Test Signer" "$d/verify" || { cat "$d/verify"; return 1; }
    osslsigncode verify -CAfile "$d/other/ca.pem" -in "$dll" >/dev/null 2>&1 && { echo "verified against another CA"; return 1; }
    # Signing leaves the symbols' record alone.
    pdb_matches "$dll" "$d/unpacked-$1/$win/bin/OrvSock.pdb"
}
run "signed with --sign and ORV_SIGN_PASSWORD, verified against the test CA" signed_package env
run "signed with --sign and --pass-file, verified against the test CA" signed_package file
unsigned() {
    local out
    out=$(osslsigncode verify -in "$W/bin/OrvSock.dll" 2>&1) && { echo "$out"; return 1; }
    grep -q "No signature found" <<<"$out" || { echo "$out"; return 1; }
}
run "the unsigned package's DLL says it is unsigned" unsigned

echo "packages: $failures failed"
[ $failures -eq 0 ]
