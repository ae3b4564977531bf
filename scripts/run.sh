#!/usr/bin/env bash
# The launcher's main job on a local demo server (see scripts/demo.sh): installs what is
# needed, builds, then runs the demo. Without a display the window runs on Xvfb and a
# screenshot is saved under out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target launcher setforge publish
exec scripts/demo.sh build/release "$@"
