#!/bin/bash
# Checks the export table of the built module.
#   check-exports.sh pe <objdump> <OrvSock.dll>: the nine names, undecorated, at ordinals 1, 2, 3
#       and 5 to 10, ordinal 4 empty, nothing else exported.
#   check-exports.sh elf <nm> <OrvSock.so>: the nine names and the three window functions as the
#       only defined dynamic symbols.
#   check-exports.sh test-only <nm> <file>: none of the platform's test-only code (it lives in
#       orv_platform_testing) among the defined symbols of a module, or of the debug file that
#       holds a stripped module's symbol table.
set -u
mode=$1 tool=$2 module=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }

if [ ! -f "$module" ]; then
    echo "FAIL: $module is missing"
    exit 1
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
    if [ "$names" != "$want" ]; then
        problem "exported names and ordinals differ:"
        diff <(echo "$want") <(echo "$names") | sed 's/^/    /'
    fi
elif [ "$mode" = elf ]; then
    names=$("$tool" -D --defined-only "$module" | awk '{ print $NF }' | sort) || { echo "FAIL: $tool failed"; exit 1; }
    want=$(printf '%s\n' OrvSockInit OrvSockStart OrvSockStop OrvSockSetLine OrvSockMsgCnt OrvSockMsg \
        OrvSockMsgRemove OrvSockPort OvrSetAuthKey OrvCreateWindow OrvDestroyWindow OrvPumpMessages | sort)
    if [ "$names" != "$want" ]; then
        problem "defined dynamic symbols differ:"
        diff <(echo "$want") <(echo "$names") | sed 's/^/    /'
    fi
elif [ "$mode" = test-only ]; then
    symbols=$("$tool" -C --defined-only "$module") || { echo "FAIL: $tool failed"; exit 1; }
    [ -n "$symbols" ] || { echo "FAIL: $module has no symbol table to check"; exit 1; }
    found=$(grep -E 'platform::(SocketListenLoopback|SocketAccept|SocketConnectLoopback|SocketCloseWithReset|ChildProcess::|OpenHandleCount|ThreadCount|RemoveTree)' <<<"$symbols")
    [ -z "$found" ] || problem "test-only code inside: $(awk '{ $1 = ""; $2 = ""; print }' <<<"$found" | sort -u | tr '\n' ';')"
else
    echo "usage: $0 pe|elf|test-only <tool> <module>"
    exit 2
fi

[ $fail = 0 ] && echo "OK: $module ($mode) holds what it should"
exit $fail
