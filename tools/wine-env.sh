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
    local log=${WINE_SERVER_LOG:-/dev/null} pidfile="$WINEPREFIX/.test-server-pid" try waited pid
    for try in 1 2 3; do
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        rm -f "$pidfile"
        # The server runs in the foreground under a keeper shell, which writes how it ended (its
        # exit status, or the signal that ended it) to $WINE_SERVER_LOG: a server that ends
        # under a running test step leaves its cause there.
        # With core dumps allowed the server leaves a core when it crashes (it only prints a
        # line otherwise); the keeper moves it beside the log.
        (
            exec </dev/null >>"$log" 2>&1
            ulimit -c unlimited 2>/dev/null
            wineserver -f -p &
            server=$!
            echo "$server" >"$pidfile"
            echo "$(date +%T) wineserver $server started for $WINEPREFIX" >>"$log"
            wait "$server"
            rc=$?
            if [ $rc -gt 128 ]; then
                echo "$(date +%T) wineserver $server ended by signal $((rc - 128)) ($(kill -l $((rc - 128))))" >>"$log"
            else
                echo "$(date +%T) wineserver $server ended with exit status $rc" >>"$log"
            fi
            folder=$(cat "$pidfile.folder" 2>/dev/null)
            if [ -n "$folder" ] && [ -f "$folder/core" ] && [ "$log" != /dev/null ]; then
                mv "$folder/core" "${log%/*}/wineserver-$server.core" &&
                    echo "$(date +%T) its core: ${log%/*}/wineserver-$server.core" >>"$log"
            fi
        ) &
        # Wine programs started before the server listens would start a second one.
        for waited in $(seq 100); do
            pid=$(cat "$pidfile" 2>/dev/null)
            if [ -n "$pid" ]; then
                kill -0 "$pid" 2>/dev/null || break # another server of the prefix was still there
                [ -S "/proc/$pid/cwd/socket" ] && break
            fi
            sleep 0.1
        done
        # A server of the prefix that was still there holds the folder's lock, and ours ends at
        # once: ours must still run a moment later, and be the only one.
        if [ -n "$pid" ] && [ -S "/proc/$pid/cwd/socket" ]; then
            sleep 0.5
            if kill -0 "$pid" 2>/dev/null && [ "$(wine_server_pids | tr '\n' ' ')" = "$pid " ]; then
                readlink "/proc/$pid/cwd" >"$pidfile.folder"
                break
            fi
        fi
        pid=
    done
    [ -n "$pid" ] || { echo "wine_start: cannot start a persistent wineserver" >&2; return 1; }
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
    # The first program of a session starts Wine's background services, which live on with the
    # server and keep the standard handles they inherited. Start them here, away from the tests:
    # a test that started them would leave its output open, and CTest would wait for it in vain.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# wine_server_failed: whether the server that wine_start started ended before wine_stop, as its
# keeper noted in $WINE_SERVER_LOG (a crash, a signal or an error).
wine_server_failed() {
    [ -n "${WINE_SERVER_LOG:-}" ] && [ -f "$WINE_SERVER_LOG" ] &&
        awk '/ started for / { failed = 0 } /ended (by signal|with exit status [1-9])/ { failed = 1 }
             END { exit !failed }' "$WINE_SERVER_LOG"
}
# wine_hold_desktop <wine-hold-desktop.exe> <output file>: starts the program that keeps Wine's
# default desktop open until wine_stop, and waits until its window exists (the desktop is up).
wine_hold_desktop() {
    local exe=$1 out=$2 holder waited
    rm -f "$out"
    wine "$exe" </dev/null >"$out" 2>&1 &
    holder=$!
    for waited in $(seq 900); do
        grep -q '^ready' "$out" 2>/dev/null && return 0
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.1
    done
    echo "wine_hold_desktop: the desktop did not come up: $(cat "$out" 2>/dev/null)" >&2
    return 1
}
# wine_server_pids: the pids of this prefix's wineservers (normally one), or nothing.
wine_server_pids() {
    local p
    for p in $(pgrep -f '^(/[^ ]*/)?wineserver(32|64)?( |$)'); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$p"
    done
}
wine_server_pid() {
    wine_server_pids | head -1
}
# wine_watch <log>: notes in log, every second, when this prefix's server is not the one that
# wine_start started, or the prefix's note of its server folder changed (a program that did not
# find the server starts another one, in a folder of its own: its programs and the first
# server's cannot see each other). wine_start notes there when its server ends, and how.
wine_watch() {
    local log=$1 first folder now servers changes=0
    first=$(wine_server_pid)
    folder=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
    while sleep 1; do
        servers=$(wine_server_pids | tr '\n' ' ')
        now=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
        if [ "$servers" != "$first " ] || [ "$now" != "$folder" ]; then
            echo "$(date +%T) wineservers now: ${servers:-none}; server folder: ${now:-none} (was ${folder:-none})" >>"$log"
            changes=$((changes + 1))
            [ $changes -gt 5 ] || ps -eo pid,ppid,etimes,args | grep -a -i -E 'wine|\.exe' | grep -v grep >>"$log"
            first=${servers% }
            folder=$now
        fi
    done
}
wine_stop() {
    [ -z "${WINE_SERVER_LOG:-}" ] || echo "$(date +%T) wine_stop ends the wineserver" >>"$WINE_SERVER_LOG"
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}
