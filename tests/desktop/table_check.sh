#!/usr/bin/env bash
# The README's table of desktops names exactly the desktop scenarios CTest runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tested=$(sed -n 's/^foreach(scenario \(.*\))$/\1/p' "$root/tests/CMakeLists.txt" | tr ' ' '\n' | sort)
listed=$(sed -n '/^## Desktops tried/,/^## /s/^| [^|]* | `\([a-z0-9-]*\)` |.*/\1/p' "$root/README.md" | sort -u)
[ -n "$tested" ] || { echo "no desktop scenarios found in tests/CMakeLists.txt" >&2; exit 1; }
if [ "$tested" != "$listed" ]; then
    echo "README's desktops differ from the tested ones:" >&2
    diff <(echo "$tested") <(echo "$listed") >&2
    exit 1
fi
echo "PASS: $(echo $tested)"
