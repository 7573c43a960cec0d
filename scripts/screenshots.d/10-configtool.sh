#!/usr/bin/env bash
# The configuration tool against four answering test converters. The tool broadcasts, so it
# runs in a network namespace of its own, joined by a veth pair to a second namespace that
# holds the converters; nothing leaves this machine. Pictures: the main window with the
# converters listed, the wait dialog over it, and each page of the configuration window.
set -euo pipefail
root=$(pwd)
bash scripts/deps xdotool

# The test converter lives with the tests; build just that target in a build of its own.
responder_build="$BUILD-responder"
cmake -S . -B "$responder_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWITH_TESTS=ON \
    -DWITH_BENCH=OFF >/dev/null
cmake --build "$responder_build" -j"$(nproc)" --target tqv_test_converter >/dev/null
responder="$responder_build/configtool/tests/tqv_test_converter"
tool="$BUILD/configtool/ui/TQVEthernetConfig"

ns_tool="tqvshot-tool-$$"
ns_dev="tqvshot-dev-$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$ns_tool" 2>/dev/null || true
    ip netns del "$ns_dev" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$ns_tool"
ip netns add "$ns_dev"
ip link add tqvt$$ netns "$ns_tool" type veth peer name tqvd$$ netns "$ns_dev"
ip -n "$ns_tool" addr add 10.77.0.1/24 dev tqvt$$
ip -n "$ns_dev" addr add 10.77.0.2/24 dev tqvd$$
for ns in "$ns_tool" "$ns_dev"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_tool" link set tqvt$$ up
ip -n "$ns_dev" link set tqvd$$ up
ip -n "$ns_tool" route add default dev tqvt$$
ip -n "$ns_dev" route add default dev tqvd$$

ip netns exec "$ns_dev" "$responder" --count 4 >"$BUILD/test_converter.log" 2>&1 &
pids+=($!)
sleep 0.5
# The X display is reached through its socket file, which every namespace sees.
ip netns exec "$ns_tool" "$tool" >"$BUILD/configtool.log" 2>&1 &
pids+=($!)


main=$(window_id "Powered by Kelvo")
# The wait dialog over the main window, while the first cycle runs.
window_id "Aguarde" >/dev/null
sleep 1
# The dialog is a window of its own: take the screen under the main window.
shot_area "$main" configtool-wait

# The dialog closes 3.1 s after the start; by then the converters have answered.
sleep 2.5
shot "Powered by Kelvo" configtool-main

# A double click on the first row opens the configuration window for it.
list_y=$((18 + 24 + 18 + 9))
xdotool mousemove --window "$main" 120 "$list_y" click --repeat 2 --delay 80 1
config=$(window_id "Configura")
xdotool mousemove --window "$main" 5 5
shot "Configura" configtool-config-ethernet
# The page tabs, "Serial" and "Outros", along the top of the window.
for page in serial:100 outros:158; do
    xdotool mousemove --window "$config" "${page#*:}" 12 click 1
    sleep 0.3
    shot "Configura" "configtool-config-${page%%:*}"
done
echo "screenshots: converters saw: $(tr '\n' ' ' <"$BUILD/test_converter.log")"
