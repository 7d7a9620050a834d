#!/usr/bin/env bash
# The console program's own cost: `ridozi-modbus-cli scan` against the scanner it runs, started directly with
# the same arguments, alternated in one run, on a simulated bus in a scratch folder.
#   bench/cli_scan.sh [RUNS]   (default 15 runs of each, for each bus)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}

./scripts/install-deps.sh
build_dir=build-bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIDOZI_BUILD_TESTS=OFF -DRIDOZI_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target ridozi-modbus-cli sim_scanner >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tools="$scratch/utils/linux"
mkdir -p "$tools"
cp "$build_dir/bin/ridozi-modbus-cli" "$scratch/"
cp "$build_dir/sim-bin/ze-voraze-doradur" "$tools/"
export XDG_STATE_HOME="$scratch/state" RIDOZI_PORT_LOCK_DIR="$scratch/locks"

# A bus of COUNT relays at 9600, PAUSE ms apart as the scanner reports them.
write_bus() {
    local count=$1 pause=$2
    {
        printf '{"settings": {"scan_pause_ms": %d}, "ports": [{"name": "*", "devices": [' "$pause"
        for ((i = 1; i <= count; i++)); do
            [ "$i" -gt 1 ] && printf ','
            printf '{"serial": %d, "modbus_id": %d, "baud_rate": 9600, "model": "RZ-RELAY6"}' \
                $((4000000000 + i)) $(((i - 1) % 247 + 1))
        done
        printf ']}]}\n'
    } >"$tools/bus.json"
}

# Wall and CPU time (user + system, children included) of one run, in ms.
measure() {
    local start end cpu
    start=$(date +%s%N)
    cpu=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%d", ($1 + $2) * 1000 }')
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000)) $cpu"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench_bus() {
    local label=$1 count=$2 pause=$3 results
    write_bus "$count" "$pause"
    results=$(mktemp)
    # One warm-up of each, so both find their libraries in the page cache.
    "$scratch/ridozi-modbus-cli" scan --port /dev/ttyUSB0 --speed 9600 >/dev/null 2>&1
    "$tools/ze-voraze-doradur" -d /dev/ttyUSB0 -b 9600 >/dev/null 2>&1
    for ((i = 0; i < runs; i++)); do
        echo "cli $(measure "$scratch/ridozi-modbus-cli" scan --port /dev/ttyUSB0 --speed 9600)" >>"$results"
        echo "scanner $(measure "$tools/ze-voraze-doradur" -d /dev/ttyUSB0 -b 9600)" >>"$results"
    done
    local cli_ms scanner_ms cli_cpu scanner_cpu
    cli_ms=$(awk '$1 == "cli" { print $2 }' "$results" | median)
    scanner_ms=$(awk '$1 == "scanner" { print $2 }' "$results" | median)
    cli_cpu=$(awk '$1 == "cli" { print $3 }' "$results" | median)
    scanner_cpu=$(awk '$1 == "scanner" { print $3 }' "$results" | median)
    rm -f "$results"
    echo "$label ($runs runs of each, medians)"
    echo "    wall: ridozi-modbus-cli scan $cli_ms ms, scanner alone $scanner_ms ms, the program's own $(awk -v a="$cli_ms" -v b="$scanner_ms" 'BEGIN { print a - b }') ms"
    echo "    CPU:  ridozi-modbus-cli scan $cli_cpu ms, scanner alone $scanner_cpu ms, the program's own $(awk -v a="$cli_cpu" -v b="$scanner_cpu" 'BEGIN { print a - b }') ms"
}

bench_bus "16 devices, 50 ms apart (a line's pace)" 16 50
bench_bus "1000 devices, no pause (the parsing and the table)" 1000 0
