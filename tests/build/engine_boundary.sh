#!/usr/bin/env bash
# The engine's boundary, proved on its headers: every header given reaches no Qt Gui or
# Widgets header and none of the platform's Gui or window-system headers, prefixed or not,
# directly or through another header, with the flags of one of the engine's own sources (Qt Core
# only); and the headers compile. A header that fails for any other reason is reported as that,
# not as a boundary breach.
#
# Usage: engine_boundary.sh BUILD_DIR SOURCE_DIR [--expect clean|gui|other] HEADER...
# Each header's verdict (clean, gui or other) must equal the expected one (default clean).
set -uo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
shift 2
expect=clean
if [ "${1:-}" = --expect ]; then
    expect=$2
    shift 2
fi

# The compiler and flags of the engine's own File.cpp, from the compilation database.
mapfile -t command < <(python3 - "$build/compile_commands.json" "$src/src/update/core/File.cpp" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"] == sys.argv[2]:
        args = entry.get("arguments") or shlex.split(entry["command"])
        keep, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = a != "-c"
                continue
            if a in ("-MD", "-MMD") or a == sys.argv[2]:
                continue
            keep.append(a)
        print("\n".join(keep))
        break
PY
)
if [ ${#command[@]} -eq 0 ]; then
    echo "no compile command for src/update/core/File.cpp in $build/compile_commands.json" >&2
    exit 2
fi
# The launcher (ccache) is not the compiler.
[ "$(basename "${command[0]}")" = ccache ] && command=("${command[@]:1}")

qt_root=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
forbidden="/QtGui/|/QtWidgets/|/QtOpenGL|/QtWebEngine|$src/src/platform/gui/|$src/src/platform/ui/"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
verdict_of() { # header -> sets verdict and breach; preprocessing only, which is quick
    local header=$1
    breach=
    if "${command[@]}" -x c++ -E -M -MF "$tmp/deps" -o /dev/null "$header" 2>"$tmp/errors"; then
        breach=$(tr ' \\' '\n\n' <"$tmp/deps" | grep -E "$forbidden" | head -1)
        verdict=clean
        [ -n "$breach" ] && verdict=gui
        return
    fi
    # A header not found that Qt Gui or Widgets (or the platform's Gui part) provides is a Gui
    # include; anything else is an ordinary failure.
    breach=$(sed -n 's/.*fatal error: \([^:]*\): No such file or directory.*/\1/p' "$tmp/errors" |
        head -1)
    verdict=other
    [ -z "$breach" ] && return
    for module in QtGui QtWidgets QtOpenGL; do
        [ -e "$qt_root/$module/$(basename "$breach")" ] && verdict=gui
    done
    if [ -e "$src/src/platform/gui/include/$breach" ] || [ -e "$src/src/platform/ui/include/$breach" ]; then
        verdict=gui
    fi
}
report() { # header verdict
    if [ "$2" != "$expect" ]; then
        echo "FAIL $1: $2 (expected $expect)${breach:+ - $breach}"
        [ "$2" = other ] && head -5 "$tmp/errors"
        status=1
    else
        echo "ok   $1: $2${breach:+ ($breach)}"
    fi
}
clean=()
for header in "$@"; do
    verdict_of "$header"
    if [ "$verdict" = clean ]; then
        clean+=("$header")
    else
        report "$header" "$verdict"
    fi
done
# The headers that reach no Gui file must also compile: all of them in one translation unit.
if [ ${#clean[@]} -gt 0 ]; then
    for header in "${clean[@]}"; do echo "#include \"$(realpath "$header")\""; done >"$tmp/all.cpp"
    breach=
    if "${command[@]}" -x c++ -fsyntax-only "$tmp/all.cpp" 2>"$tmp/errors"; then
        for header in "${clean[@]}"; do report "$header" clean; done
    else
        report "${clean[*]}" other
    fi
fi
exit $status
