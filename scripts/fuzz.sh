#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a share of a bounded time over its
# corpus.
# Usage: scripts/fuzz.sh [seconds for all targets]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLAUNCHER_FUZZ=ON -DLAUNCHER_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(manifest signature blocks) # each NAME_fuzz runs over tests/fuzz/corpus/NAME
seconds=$((seconds / ${#targets[@]}))
cmake --build "$build" --target "${targets[@]/%/_fuzz}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
    mkdir "$work/$target"
    cp "tests/fuzz/corpus/$target"/* "$work/$target/"
    echo "== ${target}_fuzz, ${seconds} s"
    ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" \
        -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work/$target" 2>&1 |
        tail -n 15
done
