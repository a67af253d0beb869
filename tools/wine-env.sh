# Sourced: the Wine settings of the Windows test run. Korean ANSI code page 949, a prefix of
# this checkout's own, no debug noise (the code page is set per test by CTest).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_start() {
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || true
    # The first program of a session starts Wine's background services, which live on with the
    # server and keep the standard handles they inherited. Start them here, away from the tests:
    # a test that started them would leave its output open, and CTest would wait for it in vain.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
