#!/usr/bin/env bash
# kelvo-loopback's burn-in report of a rack of eight simulated converters, two of them spoiled
# on purpose (the third flips every 100000th byte, the sixth loses every 250000th), for a
# minute in a private network (scripts/sim-network), opened in a headless browser.
# Picture: loopback-burn-in-report.
set -euo pipefail
root=$(pwd)

if [ "${1:-}" != --inside ]; then
    cmake --build "$BUILD" -j"$(nproc)" --target tqv-simulator kelvo-loopback >/dev/null
    TQV_RUN_DIR=$(mktemp -d /tmp/tqv-run.XXXXXX)
    export TQV_RUN_DIR
    exec bash scripts/sim-network "$BUILD/simulator/tqv-simulator" --count 8 \
        --fault-converter 3 --corrupt-every 100000 --fault-converter 6 --drop-every 250000 \
        -- bash "$0" --inside
fi

plan=$TQV_RUN_DIR/rack.csv
echo "name,serial,network" >"$plan"
for k in $(seq 8); do
    echo "bay-$k,$TQV_RUN_DIR/com$k,tcp-client:192.168.0.$((199 + k)):2051" >>"$plan"
done
"$BUILD/terminal/cli/kelvo-loopback" --plan "$plan" --baud 921600 --bytes 100000 \
    --timeout 3 --seed 2026 --duration 60s --format jsonl --quiet \
    --report "$TQV_RUN_DIR/rack.html" >"$TQV_RUN_DIR/rack.jsonl" || true
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$TQV_RUN_DIR/chromium" --window-size=1280,1700 \
    --screenshot="$SHOTS/loopback-burn-in-report.png" "file://$TQV_RUN_DIR/rack.html" \
    2>/dev/null
echo "screenshots: $SHOTS/loopback-burn-in-report.png"
