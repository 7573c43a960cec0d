#!/usr/bin/env bash
# The device terminal with text in both panes: side A's serial port is one end of a socat
# pseudo-terminal pair (numbered Com1 through KELVO_COM_PORTS), the script writes into the other
# end, and the user's typing fills pane B. A second picture shows pane A in its hex view.
set -euo pipefail

work=$(mktemp -d)
app=""
socat_pid=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

socat pty,raw,echo=0,link="$work/com1" pty,raw,echo=0,link="$work/peer" 2>/dev/null &
socat_pid=$!
for _ in $(seq 100); do
    [ -e "$work/com1" ] && [ -e "$work/peer" ] && break
    sleep 0.1
done

KELVO_COM_PORTS="1=$work/com1" "$BUILD/terminal/ui/Kelvodeviceterminal" &
app=$!

wid=$(window_id "Kelvo Devive Terminal")
sleep 0.5

# "Open" of side A (group at 8,24, button at 400,16, 75 x 25).
xdotool mousemove --window "$wid" 445 52 click 1
sleep 0.5
# What a converter would pass through from its network side.
{
    printf 'TQ-V loopback test, serial side\r\n'
    printf 'Line 2: 0123456789 abcdefghijklmnopqrstuvwxyz\r\n'
    printf 'Line 3: tab\there, NUL \000 and ESC \033 shown as symbols\r\n'
    printf 'Line 4: a long line that wraps at the edge of the pane, because the pane never scrolls sideways.\r\n'
} >"$work/peer"
# A message and a file name on side A, for the look of it.
xdotool mousemove --window "$wid" 100 174 click 1
xdotool type --delay 5 "hello converter"
# Typing into pane B (group at 504+8,236, pane at 8,16).
xdotool mousemove --window "$wid" 700 320 click 1
xdotool type --delay 5 "Typed into pane B."
xdotool key Return
xdotool type --delay 5 "Network side text arrives here."
sleep 0.5

shot "Kelvo Devive Terminal" terminal

# Pane A's context menu (pane group at 8,236, pane at 8,16): "Hex View" is its last item.
xdotool mousemove --window "$wid" 200 330 click 3
sleep 0.5
xdotool key Up Return
sleep 0.5
shot "Kelvo Devive Terminal" terminal-hex-view
