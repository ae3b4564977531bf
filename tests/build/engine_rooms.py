#!/usr/bin/env python3
"""A library's rooms, checked on its sources: a file in one folder of src/<lib> includes the
library's headers ("<lib>/<room>/X.h") only from its own folder or from folders before it in the
rooms' order, and no two units (X.h with X.cpp) include each other, directly or through others.
The engine's rooms follow its pipeline; the shell's go from settings up to the window.

Usage: engine_rooms.py [--lib LIB] [--cycles-in ROOM] LIB_DIR [ROOM...]
  (LIB is update by default; rooms in order, the library's own by default). --cycles-in lets
  units of that one room name each other: the shell's window and the parts it makes (news
  view, status view, raising on request) do; anywhere else a cycle is still a fault.
Prints each fault and exits 1 when there is one."""
import os
import re
import sys

ROOMS = {
    "update": ["core", "manifest", "codec", "sink", "status", "local", "trust", "transport", "run"],
    "shell": ["settings", "desktop", "game", "window"],
}


def include_pattern(lib):
    return re.compile(r'^\s*#\s*include\s+"' + re.escape(lib) +
                      r'/([A-Za-z0-9_]+)/([A-Za-z0-9_]+)\.h"', re.M)


def units(engine, include):
    """(room, unit name) -> the library includes of its header and source, as (room, unit)."""
    found = {}
    for base, _, names in os.walk(engine):
        for name in names:
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            path = os.path.join(base, name)
            room = os.path.basename(base)
            text = open(path, encoding="utf-8", errors="replace").read()
            found.setdefault((room, stem), []).extend(
                (path, (m.group(1), m.group(2))) for m in include.finditer(text))
    return found


def main():
    args = sys.argv[1:]
    lib = "update"
    if args[:1] == ["--lib"]:
        lib, args = args[1], args[2:]
    cycles_in = None
    if args[:1] == ["--cycles-in"]:
        cycles_in, args = args[1], args[2:]
    engine = args[0]
    rooms = args[1:] or ROOMS[lib]
    order = {room: i for i, room in enumerate(rooms)}
    faults = []
    graph = {}
    # Headers (include/<lib>/<room>/X.h) and sources (<room>/X.cpp) fold into one unit.
    for (room, unit), includes in sorted(units(engine, include_pattern(lib)).items()):
        if room not in order:
            if room not in ("include", lib) and includes:
                faults.append(f"{room}/{unit}: a folder outside the rooms {rooms}")
            continue
        for path, (to_room, to_unit) in includes:
            if to_room not in order:
                faults.append(f"{path}: includes {lib}/{to_room}/{to_unit}.h, no room")
            elif order[to_room] > order[room]:
                faults.append(
                    f"{path}: {room} includes {lib}/{to_room}/{to_unit}.h, a later room")
            if (to_room, to_unit) != (room, unit) and not room == to_room == cycles_in:
                graph.setdefault((room, unit), set()).add((to_room, to_unit))
    # Cycles between units.
    state = {}

    def visit(node, stack):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt] if nxt in stack else [node, nxt]
                faults.append("cycle: " + " -> ".join(f"{r}/{u}" for r, u in cycle))
            elif not state.get(nxt):
                visit(nxt, stack + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if not state.get(node):
            visit(node, [node])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
