#!/usr/bin/env bash
# Start-up budget: time until the main window is mapped and peak resident memory at that moment,
# for the program started from the demo tree against a bare Qt main window, in alternating runs.
#   bench/startup.sh [RUNS]   (default 15 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}

./scripts/install-deps.sh
build_dir=build-bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIDOZI_BUILD_TESTS=OFF -DRIDOZI_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target demo bench_bare_window bench_map_timer >/dev/null

display=:93
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display

timer="$build_dir/bench/bench_map_timer"
program="$build_dir/demo/ridozi-modbus-tool"
bare="$build_dir/bench/bench_bare_window"
results=$(mktemp)
# One warm-up of each, so both find their libraries in the page cache.
"$timer" "$program" >/dev/null 2>&1
"$timer" "$bare" >/dev/null 2>&1
for ((i = 0; i < runs; i++)); do
    echo "program $("$timer" "$program" 2>/dev/null | tail -n 1)" >>"$results"
    echo "bare $("$timer" "$bare" 2>/dev/null | tail -n 1)" >>"$results"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
program_ms=$(awk '$1 == "program" { print $2 }' "$results" | median)
bare_ms=$(awk '$1 == "bare" { print $2 }' "$results" | median)
program_kb=$(awk '$1 == "program" { print $3 }' "$results" | median)
bare_kb=$(awk '$1 == "bare" { print $3 }' "$results" | median)
rm -f "$results"

echo "runs of each:          $runs"
echo "time to window mapped: program ${program_ms} ms, bare window ${bare_ms} ms, ratio $(awk -v a="$program_ms" -v b="$bare_ms" 'BEGIN { printf "%.2f", a / b }') (budget 2.4)"
echo "peak resident memory:  program ${program_kb} kB, bare window ${bare_kb} kB, ratio $(awk -v a="$program_kb" -v b="$bare_kb" 'BEGIN { printf "%.2f", a / b }') (budget 1.5)"
