#!/usr/bin/env bash
# Builds the launcher and starts it (on Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target launcher setforge
mkdir -p out/demo
cp build/release/src/app/launcher out/demo/launcher
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running on Xvfb for 5 seconds."
    timeout 5 xvfb-run -a out/demo/launcher || true
else
    out/demo/launcher
fi
