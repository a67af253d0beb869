# Sourced: the Wine settings of the Windows test run. Korean ANSI code page 949, a prefix of
# this checkout's own, no debug noise (the code page is set per test by CTest).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_start() {
    mkdir -p "$WINEPREFIX"
    # The tests need one server for the whole run. A server that a Wine program starts on its own
    # (Debian's wineserver wrapper adds -p0) ends a few seconds after the last program of the
    # prefix exits, so a lull between tests ended it, and the next test started another, whose
    # background services kept that test's output open. A server already running ignores -p, so
    # any server of this prefix is ended first and the persistent one started before any program.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || { echo "wine_start: cannot start a persistent wineserver" >&2; return 1; }
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
    # The first program of a session starts Wine's background services, which live on with the
    # server and keep the standard handles they inherited. Start them here, away from the tests:
    # a test that started them would leave its output open, and CTest would wait for it in vain.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# wine_server_pid: the pid of this prefix's wineserver, or nothing.
wine_server_pid() {
    local p
    for p in $(pgrep -f '^(/[^ ]*/)?wineserver(32|64)?( |$)'); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$p"
            return
        fi
    done
}
# wine_watch <file>: writes to file when this prefix's server started and when it ended, so that
# a Windows step whose tests all time out can tell whether the server went away under them.
wine_watch() {
    local pid
    pid=$(wine_server_pid)
    echo "$(date +%T) wineserver ${pid:-not found} for $WINEPREFIX" >"$1"
    [ -n "$pid" ] || return
    while kill -0 "$pid" 2>/dev/null; do sleep 1; done
    echo "$(date +%T) wineserver $pid ended" >>"$1"
}
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
