#!/usr/bin/env python3
"""The engine's rooms, checked on its sources: a file in one folder of src/update includes
engine headers only from its own folder or from folders before it in the pipeline's order, and
no two units (X.h with X.cpp) include each other, directly or through others.

Usage: engine_rooms.py ENGINE_DIR [ROOM...]   (rooms in order; the engine's own by default)
Prints each fault and exits 1 when there is one."""
import os
import re
import sys

ROOMS = ["core", "manifest", "codec", "sink", "status", "local", "trust", "transport", "run"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"update/([A-Za-z0-9_]+)/([A-Za-z0-9_]+)\.h"', re.M)


def units(engine):
    """(room, unit name) -> the engine includes of its header and source, as (room, unit)."""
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
                (path, (m.group(1), m.group(2))) for m in INCLUDE.finditer(text))
    return found


def main():
    engine = sys.argv[1]
    rooms = sys.argv[2:] or ROOMS
    order = {room: i for i, room in enumerate(rooms)}
    faults = []
    graph = {}
    # Headers (include/update/<room>/X.h) and sources (<room>/X.cpp) fold into one unit.
    for (room, unit), includes in sorted(units(engine).items()):
        if room not in order:
            if room not in ("include", "update") and includes:
                faults.append(f"{room}/{unit}: a folder outside the rooms {rooms}")
            continue
        for path, (to_room, to_unit) in includes:
            if to_room not in order:
                faults.append(f"{path}: includes update/{to_room}/{to_unit}.h, no room")
            elif order[to_room] > order[room]:
                faults.append(f"{path}: {room} includes update/{to_room}/{to_unit}.h, a later room")
            if (to_room, to_unit) != (room, unit):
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
