#!/usr/bin/env bash
# The whole road on one machine: builds OrvSock.so and orvsock-listen, starts the simulator
# (a notification server and a connection-information service on loopback) and lets
# orvsock-listen, a host program, run the library against it: the connection-information
# request, the connection and login, a caller-id and an SMS notification with Korean text, a
# ping, and a reconnect after the server drops the connection. Ends by itself within a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh
echo "=== building build/linux"
bash tools/build.sh linux >/dev/null

# The module in a folder of its own, as a host would ship it: with the limit file (a 30-second
# ping interval, so that a ping comes within the demo) and the log switched on.
demo=build/demo
rm -rf "$demo"
mkdir -p -m 700 "$demo/store" # the stand-in keeps its store only where no one else may write
cp build/linux/bin/OrvSock.so build/linux/bin/AvrenApi.so "$demo/"
printf '30' > "$demo/OrvSockLimit.conf"
: > "$demo/QuroLog.log"
chmod 600 "$demo/QuroLog.log" # a log file its group or others may write is not written
printf 'demo-authentication-key\n' > "$demo/key.txt"
chmod 600 "$demo/key.txt"
export AVRENAPI_HOME="$root/$demo/store" # the connection-information cache of this demo only

sim_log="$demo/simulator.log"
python3 -u tools/simulator/orvsim.py serve --port 0 --http-port 0 --seconds 58 \
    --script tools/simulator/examples/demo.jsonl > "$sim_log" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
url=""
for _ in $(seq 1 100); do
    url=$(sed -n 's/.*connection-information service [0-9]* at \(http:[^ ]*\) .*/\1/p' "$sim_log" | head -n 1)
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { cat "$sim_log"; echo "demo: the simulator did not start" >&2; exit 1; }
url="${url}conninfo?client=orvsock-demo"

tail -n +1 -f "$sim_log" | sed -u 's/^/[server] /' &
tail_pid=$!
trap 'kill $sim_pid $tail_pid 2>/dev/null || true' EXIT

echo "=== orvsock-listen against $url"
build/linux/bin/orvsock-listen --library "$root/$demo/OrvSock.so" --url "$url" \
    --user-id 20261222 --user-code 7 --line 0212345678 --cid 0212345678 --sms 0212345678 \
    --key-file "$demo/key.txt" --timeout 2 --seconds 55 > >(sed -u 's/^/[host]   /' | tee "$demo/host.log") &
listen_pid=$!
trap 'kill $sim_pid $tail_pid $listen_pid 2>/dev/null || true' EXIT

# When the server's script has seen the second login, the host stops (Ctrl-C, OrvSockStop).
for _ in $(seq 1 550); do
    grep -q 'came back and logged in again' "$sim_log" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
sleep 0.5
kill -INT "$listen_pid" 2>/dev/null || true
wait "$listen_pid" || true
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sleep 0.3
kill $tail_pid 2>/dev/null || true

echo
echo "=== the last lines of the library's log ($demo/QuroLog.log, CP949 shown as UTF-8)"
iconv -f CP949 -t UTF-8 "$demo/QuroLog.log" | tr -d '\r' | tail -n 12

# The demo passes when the host saw both notifications and a second connection.
connected=$(grep -c 'connected (port' "$demo/host.log" || true)
if grep -q 'message 0x000201' "$demo/host.log" && grep -q 'message 0x000301' "$demo/host.log" &&
    grep -q '<- 10F00000' "$sim_log" && [ "$connected" -ge 2 ]; then
    echo
    echo "demo: OK (information request, login, caller-id, SMS, ping, reconnect)"
else
    echo "demo: something was missing; see $demo/host.log and $sim_log" >&2
    exit 1
fi
