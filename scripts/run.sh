#!/usr/bin/env bash
# The launcher's main job on a local demo server (see scripts/demo.sh): installs what is
# needed, builds, then runs the demo. Without a display the window runs on Xvfb and a
# screenshot is saved under out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build directory of its own: the test command configures build/release differently, and
# either may run first in one checkout.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target launcher setforge publish
exec scripts/demo.sh build/demo "$@"
