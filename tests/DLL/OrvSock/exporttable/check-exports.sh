#!/bin/bash
# Checks the export table of the built module against OrvSock.h's lists, OrvSock.def and the
# Linux export map.
#   check-exports.sh pe <objdump> <OrvSock.dll>: the nine names, undecorated, at ordinals 1, 2, 3
#       and 5 to 10, ordinal 4 empty, nothing else exported.
#   check-exports.sh elf <nm> <OrvSock.so>: the nine names and the three window functions as the
#       only defined dynamic symbols.
#   check-exports.sh test-only <nm> <file>: none of the platform's test-only code (it lives in
#       orv_platform_testing) and none of the seams that tests steer (the tests' builds of a few
#       sources, tests/support) among the defined symbols of a module, or of the debug file that
#       holds a stripped module's symbol table.
#   check-exports.sh tls-static|tls-dynamic <readelf> <module.so>: a module with thread-locals
#       has them in static TLS (the STATIC_TLS flag: the sanitizer trees, whose runtimes
#       misread dynamic TLS), or has no such flag (every other tree: a host that loads it with
#       dlopen must not run out of static TLS); see platform/posix/StaticTls.h.
set -u
mode=$1 tool=$2 module=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }

if [ ! -f "$module" ]; then
    echo "FAIL: $module is missing"
    exit 1
fi

# The names come from the function lists of OrvSock.h; the .def (ordinals) and the Linux export
# map must name exactly those, so that the header, the two link inputs and the modules agree.
dll_dir=$(cd "$(dirname "$0")/../../../../DLL/OrvSock" && pwd)
header_names() { # header_names <list macro>
    printf '#include "OrvSock.h"\n#define NAME_(ret, name, type, params) name\nORVSOCK_NAMES_ %s(NAME_)\n' "$1" |
        cpp -P -I "$dll_dir/include" - | sed -n 's/^ORVSOCK_NAMES_//p' | tr -s ' \t' '\n\n' | grep -E '^[A-Za-z_]+$' | sort
}
functions=$(header_names ORVSOCK_FUNCTIONS)
window_functions=$(header_names ORVSOCK_WINDOW_FUNCTIONS)
[ "$(wc -l <<<"$functions")" = 9 ] || problem "OrvSock.h lists $(wc -l <<<"$functions") functions, not 9"
def_entries=$(sed -n 's/^[[:space:]]*\([A-Za-z_]*\)[[:space:]]*@\([0-9]*\).*/\1 \2/p' "$dll_dir/OrvSock.def" | sort)
if [ "$(cut -d' ' -f1 <<<"$def_entries" | sort)" != "$functions" ]; then
    problem "OrvSock.def and OrvSock.h name different functions:"
    diff <(echo "$functions") <(cut -d' ' -f1 <<<"$def_entries" | sort) | sed 's/^/    /'
fi
map_names=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_]*\);.*/\1/p' "$dll_dir/exports.map" | sort)
if [ "$map_names" != "$(sort <<<"$functions"$'\n'"$window_functions")" ]; then
    problem "exports.map and OrvSock.h name different functions:"
    diff <(sort <<<"$functions"$'\n'"$window_functions") <(echo "$map_names") | sed 's/^/    /'
fi

if [ "$mode" = pe ]; then
    dump=$("$tool" -p "$module") || { echo "FAIL: $tool -p failed"; exit 1; }
    base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump")
    [ -n "$base" ] || { echo "FAIL: no export directory"; exit 1; }
    slots=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$dump" | head -n 1)
    [ "$((16#${slots:-0}))" = 10 ] || problem "the address table has $((16#${slots:-0})) slots, not 10"
    # Ordinals that have an address: "[   i] +base[   n] rva Export RVA".
    used=$(sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*+base\[[[:space:]]*\([0-9]*\)\].*Export RVA.*/\1/p' <<<"$dump" |
        tr '\n' ' ')
    [ "$used" = "1 2 3 5 6 7 8 9 10 " ] || problem "ordinals with an address: '$used', want '1 2 3 5 6 7 8 9 10'"
    # Names and the slot each one points at: "[   i] Name" after the name pointer table title.
    names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\([^[:space:]]*\)$/\2 \1/p' <<<"$dump" |
        while read -r name index; do echo "$name $((index + base))"; done | sort)
    want=$(printf '%s\n' "OrvSockInit 1" "OrvSockStart 2" "OrvSockStop 3" "OrvSockSetLine 5" "OrvSockMsgCnt 6" \
        "OrvSockMsg 7" "OrvSockMsgRemove 8" "OrvSockPort 9" "OvrSetAuthKey 10" | sort)
    [ "$def_entries" = "$want" ] || problem "OrvSock.def gives other ordinals: $(tr '\n' ' ' <<<"$def_entries")"
    if [ "$names" != "$want" ]; then
        problem "exported names and ordinals differ:"
        diff <(echo "$want") <(echo "$names") | sed 's/^/    /'
    fi
elif [ "$mode" = elf ]; then
    names=$("$tool" -D --defined-only "$module" | awk '{ print $NF }' | sort) || { echo "FAIL: $tool failed"; exit 1; }
    want=$(sort <<<"$functions"$'\n'"$window_functions")
    [ "$(wc -l <<<"$want")" = 12 ] || problem "OrvSock.h lists $(wc -l <<<"$want") functions for Linux, not 12"
    if [ "$names" != "$want" ]; then
        problem "defined dynamic symbols differ:"
        diff <(echo "$want") <(echo "$names") | sed 's/^/    /'
    fi
elif [ "$mode" = test-only ]; then
    symbols=$("$tool" -C --defined-only "$module") || { echo "FAIL: $tool failed"; exit 1; }
    [ -n "$symbols" ] || { echo "FAIL: $module has no symbol table to check"; exit 1; }
    found=$(grep -E 'platform::(SocketListenLoopback|SocketBindLoopback|SocketAccept|SocketConnectLoopback|SocketCloseWithReset|SocketBytesWaiting|ProcessCpuMs|ChildProcess::|OpenHandleCount|ThreadCount|RemoveTree|UseOwnerOnlyWriteMask)|SetTimeScale|GetTimeScale|CEThread::SetJoinTiming|CUserSvcThread::s_pfnNowSeconds|StringAlloc::FailNext' <<<"$symbols")
    [ -z "$found" ] || problem "test-only code inside: $(awk '{ $1 = ""; $2 = ""; print }' <<<"$found" | sort -u | tr '\n' ';')"
elif [ "$mode" = tls-static ] || [ "$mode" = tls-dynamic ]; then
    headers=$("$tool" -lW "$module") || { echo "FAIL: $tool -l failed"; exit 1; }
    dynamic=$("$tool" -dW "$module") || { echo "FAIL: $tool -d failed"; exit 1; }
    static=0
    grep -qE '\(FLAGS\)[[:space:]].*STATIC_TLS' <<<"$dynamic" && static=1
    if [ "$mode" = tls-static ]; then
        if grep -qE '^[[:space:]]*TLS[[:space:]]' <<<"$headers" && [ $static -eq 0 ]; then
            problem "thread-locals in dynamic TLS: declare them ORV_STATIC_TLS (platform/posix/StaticTls.h)"
        fi
    elif [ $static -eq 1 ]; then
        problem "the module needs static TLS, which a host's dlopen may not have left"
    fi
else
    echo "usage: $0 pe|elf|test-only|tls-static|tls-dynamic <tool> <module>"
    exit 2
fi

[ $fail = 0 ] && echo "OK: $module ($mode) holds what it should"
exit $fail
