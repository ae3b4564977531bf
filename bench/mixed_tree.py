#!/usr/bin/env python3
"""Writes the benches' mixed game tree to DIR: 3 files of 25-35 MB and 600 of 1-50 KB
(~110 MB), compressible, the same bytes on every run."""
import os
import random
import sys

d = sys.argv[1]
rng = random.Random(5)
words = [rng.randbytes(rng.randrange(3, 12)) for _ in range(4000)]
corpus = b"".join(rng.choice(words) for _ in range(1 << 20))


def piece(size):
    out = bytearray()
    while len(out) < size:
        at = rng.randrange(0, len(corpus) - 4096)
        out += corpus[at:at + 4096]
    return bytes(out[:size])


os.makedirs(os.path.join(d, "data"), exist_ok=True)
for i in range(3):
    open(os.path.join(d, "data", "large%d.pak" % i), "wb").write(
        piece(rng.randrange(25, 36) * 1024 * 1024))
for i in range(600):
    sub = os.path.join(d, "data", "set%02d" % (i // 50))
    os.makedirs(sub, exist_ok=True)
    open(os.path.join(sub, "file%03d.dat" % i), "wb").write(piece(rng.randrange(1, 51) * 1024))
