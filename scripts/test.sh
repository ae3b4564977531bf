#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once normally, once with the unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under Wine
# where its dependencies are built, and the fuzzers for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/setup.sh

echo "== the README's first command before the second, in this checkout"
scripts/run.sh --check --out "$root/build/demo/check"

echo "== build and test"
# With the news view (off by default without a news address) so that its tests run.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_NEWS=ON >/dev/null
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs")

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON \
    -DLAUNCHER_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
# The news view test is left out here: it drives Qt WebEngine, whose Chromium code trips
# AddressSanitizer on its own (new/delete size mismatches inside libQt6WebEngineCore). So is the
# Windows game through Wine: it runs once, above; its cost is Wine making a prefix, and the
# launcher's part of it runs under the sanitizers in the window tests.
(cd build/asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" -E '^(NewsView|Desktop\.windows_game)$')

echo "== update tests and a language switch during a run under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
# The build runs the skin generator, which is built with the sanitizer too.
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp" cmake --build build/tsan -j "$jobs" \
    --target update_tests update_run_tests fault_tests language_run_tests platform_tests \
    depot_update_tests \
    tsan_race_probe
# The suppressions must still let races with our code through: each deliberate race is reported.
probe_out=$(QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=0" \
    build/tsan/tests/tsan_race_probe 2>&1) && probe_code=0 || probe_code=$?
for race in betweenOurThreads onAQtThread inTheEventLoop; do
    if [ "$probe_code" != 66 ] || ! grep -q "Location is global '.*$race" <<<"$probe_out"; then
        echo "$probe_out" >&2
        echo "ThreadSanitizer did not report the deliberate race on $race (exit $probe_code)" >&2
        exit 1
    fi
done
for t in update_tests update_run_tests fault_tests depot_update_tests language_run_tests \
    "platform_tests --gtest_filter=RunOnThreadOf.*"; do
    # shellcheck disable=SC2086 # the test's name and its filter
    QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=0 die_after_fork=0" \
        build/tsan/tests/$t
done

echo "== the Windows build, its tests under Wine"
# Its dependencies are built once per machine from Debian's sources, Qt most of them: about five
# minutes on 15 cores, over an hour on two. A machine with 8 cores or more builds what it lacks
# here; a smaller one says what is missing instead of spending the test command's time on it.
missing=$(scripts/windows/deps.sh --missing 2>/dev/null) || missing="(the list failed)"
missing=${missing//$'\n'/ }
if [ -n "$missing" ] && [ "$jobs" -ge 8 ]; then
    echo "building the Windows dependencies this machine lacks: $missing"
    scripts/windows/setup.sh
    scripts/windows/deps.sh
    missing=$(scripts/windows/deps.sh --missing)
fi
if [ -z "$missing" ]; then
    scripts/windows/test.sh "$root/build/windows"
else
    echo "skipped: Windows dependencies not built on this machine: $missing (scripts/windows/deps.sh builds them)"
fi

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
echo "All tests passed."
