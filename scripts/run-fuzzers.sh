#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, seeded with a copy of the
# tool-output samples of its kind in tests/data.
# FUZZ_TIME (seconds per target, default 8) and FUZZ_SEED (default: random) can be set from outside.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-fuzz
fuzz_time=${FUZZ_TIME:-8}
# Each target with the tests/data folder that seeds it.
targets=(fuzz_scanner_output:scanner fuzz_device_info:device_info fuzz_flash_progress:flash_progress
    fuzz_decode_output:decode)

CC=clang CXX=clang++ cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build_dir" -j2

seed_args=()
if [ -n "${FUZZ_SEED:-}" ]; then
    seed_args=(-seed="$FUZZ_SEED")
fi

# Undefined behaviour stops the run and leaves its input behind like any other crash.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0

passed=0
failed=0
for entry in "${targets[@]}"; do
    target=${entry%%:*}
    # Inputs the fuzzer finds go into the copy, never into the repository's samples.
    corpus="$build_dir/corpus/$target"
    artifacts="$build_dir/artifacts/$target"
    log="$build_dir/logs/$target.log"
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    cp -r "tests/data/${entry#*:}/." "$corpus/"

    status=0
    "$build_dir/$target" -max_total_time="$fuzz_time" -timeout=10 -rss_limit_mb=2048 \
        -dict="fuzz/dict/$target.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "${seed_args[@]}" "$corpus" >"$log" 2>&1 || status=$?

    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "PASS $target (${runs:-?} runs in ${fuzz_time}s)"
    else
        failed=$((failed + 1))
        echo "FAIL $target (exit $status); log: $log"
        tail -n 40 "$log"
        found=0
        for input in "$artifacts"/*; do
            [ -e "$input" ] || continue
            found=1
            echo "crash input: $input"
            echo "reproduce: $build_dir/$target $input"
        done
        [ "$found" -eq 1 ] || echo "no crash input was written"
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
