#!/usr/bin/env bash
# The terminal's side B in each mode, each against peers on loopback. Everything runs inside a
# network namespace of its own with only loopback up, so nothing can leave this machine even
# if a typed address went astray. The X server is reached through its socket file.
set -euo pipefail

if [ "${1:-}" != inside ]; then
    if unshare -n true 2>/dev/null; then
        exec unshare -n bash "$0" inside
    fi
    # Not root: a user namespace brings the rights to make the network namespace.
    exec unshare -rn bash "$0" inside
fi
ip link set lo up

app="$BUILD/terminal/ui/Kelvodeviceterminal"
title="Kelvo Devive Terminal"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

start_app() {
    "$app" >/dev/null 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    win=$(window_id "$title")
    sleep 0.5
}
stop_app() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
}
# click X Y: a left click at window coordinates (the window's fixed layout).
click() {
    xdotool mousemove --window "$win" "$1" "$2" click 1
    sleep 0.3
}
# type_into X Y TEXT: replaces the text of the edit at X Y.
type_into() {
    click "$1" "$2"
    xdotool key --window "$win" ctrl+a BackSpace
    xdotool type --window "$win" --delay 20 "$3"
    sleep 0.2
}
# Side B's controls: the half starts at x 504, its settings group at 512,24.
mode_client=(534 66) mode_server=(534 86) mode_udp=(534 106)
remote_ip=(706 66) remote_port=(785 66) local_port=(785 106)
open_btn=(949 52) message=(672 174) send_string=(949 172)
clients=(977 106)

# TCP client: connected to a peer that greets and then waits.
start_app
{ printf 'Hello from the loopback peer\r\n'; sleep 30; } |
    socat -u STDIN TCP-LISTEN:2051,bind=127.0.0.1,reuseaddr &
pids+=($!)
sleep 0.3
type_into "${remote_ip[@]}" 127.0.0.1
click "${open_btn[@]}"
type_into "${message[@]}" "ping"
sleep 1
shot "$title" terminal-network-tcp-client
stop_app

# TCP server: listening on 2050 with two clients; the list is opened to show both.
start_app
click "${mode_server[@]}"
click "${open_btn[@]}"
for n in one two; do
    { printf 'Hello from client %s\r\n' "$n"; sleep 30; } | socat -u STDIN TCP:127.0.0.1:2050 &
    pids+=($!)
    sleep 0.5
done
sleep 0.5
shot "$title" terminal-network-tcp-server
click "${clients[@]}"
sleep 0.5
shot_area "$win" terminal-network-tcp-server-list
xdotool key Escape
stop_app

# UDP: remote peer on 2051, receiving on 2050; one datagram each way.
start_app
click "${mode_udp[@]}"
type_into "${remote_ip[@]}" 127.0.0.1
socat -u UDP-RECV:2051,bind=127.0.0.1 OPEN:/dev/null &
pids+=($!)
sleep 0.3
click "${open_btn[@]}"
printf 'Datagram from the loopback peer\r\n' | socat -u STDIN UDP-SENDTO:127.0.0.1:2050
type_into "${message[@]}" "ping"
click "${send_string[@]}"
sleep 0.5
shot "$title" terminal-network-udp
stop_app
