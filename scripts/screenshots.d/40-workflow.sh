#!/usr/bin/env bash
# The whole workflow against simulated converters, in a private network (scripts/sim-network):
# the configuration tool finds three converters, one is opened, changed and sent, the next
# cycle lists it at its new address; then the device terminal opens Com1 (the converter's serial port) and
# a TCP connection to 192.168.0.200:2051, sends a file through the converter and compares.
# Pictures: workflow-1-found, workflow-2-config, workflow-3-sent, workflow-4-loopback,
# workflow-5-compare.
set -euo pipefail
root=$(pwd)

if [ "${1:-}" != --inside ]; then
    bash scripts/deps xdotool
    cmake --build "$BUILD" -j"$(nproc)" --target tqv-simulator >/dev/null
    exec bash scripts/sim-network "$BUILD/simulator/tqv-simulator" --count 3 \
        -- bash "$0" --inside
fi

# Inside the private network: addresses 192.168.0.200-202 for the three converters, the
# first of them also the demo's converter on Com1.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

click() { # click WINDOW X Y [COUNT]
    xdotool mousemove --window "$1" "$2" "$3" click --repeat "${4:-1}" --delay 80 1
    sleep 0.3
}

"$BUILD/configtool/ui/TQVEthernetConfig" >"$TQV_RUN_DIR/configtool.log" 2>&1 &
pids+=($!)
main=$(window_id "Powered by Kelvo")
sleep 4.5 # one discovery cycle
shot "Powered by Kelvo" workflow-1-found

# Open the third converter (third row under the title row) and give it another address.
list_y=$((18 + 24 + 18 + 9 + 2 * 18))
click "$main" 120 "$list_y" 2
config=$(window_id "Configura")
# The page tabs take about 24 px above the page; medtLocIPAdd sits at (240, 20) on the page.
click "$config" 250 $((24 + 20 + 10))
xdotool key --window "$config" Home
xdotool type --window "$config" --delay 60 "192.168.0.209"
sleep 0.3
shot "Configura" workflow-2-config
click "$config" $((331 + 30)) $((401 + 9 + 12)) # "Enviar"
sleep 0.5
# "Atualizar": the next cycle lists the converters as they now announce themselves.
main_width=$(xwininfo -id "$main" | awk '/Width:/ {print $NF}')
click "$main" $((main_width - 86 + 6 + 37)) $((18 + 24 + 8 + 12))
sleep 4.5
shot "Powered by Kelvo" workflow-3-sent
kill "${pids[0]}" 2>/dev/null || true

# The terminal: side A on Com1, side B as TCP client to the converter, both at their defaults.
printf 'The quick brown fox jumps over the lazy dog %s\n' $(seq 1 200) >"$TQV_RUN_DIR/sample.txt"
"$BUILD/terminal/ui/Kelvodeviceterminal" >"$TQV_RUN_DIR/terminal.log" 2>&1 &
pids+=($!)
term=$(window_id "Kelvo Devive Terminal")
sleep 1
click "$term" $((8 + 400 + 37)) $((24 + 16 + 12))       # "Open", side A
sleep 1
for _ in 1 2 3; do # "Open", side B; the window may still be busy with side A's opening
    click "$term" $((504 + 8 + 400 + 37)) $((24 + 16 + 12))
    sleep 1
    grep -q "converter 1: client" "$TQV_RUN_DIR/simulator.log" && break
done
click "$term" $((8 + 8 + 150)) $((136 + 68 + 10))       # file name, side A
xdotool type --window "$term" --delay 5 "$TQV_RUN_DIR/sample.txt"
click "$term" $((8 + 400 + 37)) $((136 + 64 + 12))      # "Send file", side A
sleep 2
shot "Kelvo Devive Terminal" workflow-4-loopback
click "$term" $((8 + 320 + 37)) $((236 + 267 + 12))     # "Compare A-B"
sleep 1
# The verdict box is a window of its own: take the screen around the terminal.
shot_area "$term" workflow-5-compare
echo "screenshots: converters saw:"
grep -E "discovery|configuration|client|restart|default" "$TQV_RUN_DIR/simulator.log" | head -20
