# shellcheck shell=bash
# Sourced by the benchmarks: timings kept in the file "$times" (the caller's), one
# "NAME SECONDS" line per run.
# shellcheck disable=SC2154

# timed NAME COMMAND...: runs the command, appends "NAME SECONDS" (or "NAME FAILED").
timed() {
    local name=$1; shift
    local t0 t1
    t0=$(date +%s.%N)
    if "$@"; then
        t1=$(date +%s.%N)
        echo "$name $(awk "BEGIN{print $t1-$t0}")" >> "$times"
    else
        echo "$name FAILED" >> "$times"
    fi
}

# median NAME: the median of its times, -1 when one of its runs failed.
median() {
    if awk -v n="$1" '$1 == n && $2 == "FAILED" { bad = 1 } END { exit !bad }' "$times"; then
        echo -1
        return
    fi
    awk -v n="$1" '$1 == n { print $2 }' "$times" | sort -g |
        awk '{ v[c++] = $1 } END { print c ? v[int((c - 1) / 2)] : -1 }'
}
