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
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
