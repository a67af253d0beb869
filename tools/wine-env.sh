# Sourced: the Wine settings of the Windows test run. Korean ANSI code page 949, a prefix of
# this checkout's own, no debug noise (the code page is set per test by CTest).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_start() {
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || true
}
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
