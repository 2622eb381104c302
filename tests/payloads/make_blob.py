#!/usr/bin/env python3
"""Writes the test kernel's bulk: runs of text that compress well alternating
with runs of pseudo-random bytes that do not, so that the packed test kernel
has both LZMA-compressed and stored chunks. Deterministic.

usage: make_blob.py OUTPUT SIZE
"""
import sys

out, size = sys.argv[1], int(sys.argv[2], 0)
data = bytearray()
state = 0x2545F491
line = 0
while len(data) < size:
    for _ in range(400):
        data += b"line %06d of the test kernel's compressible text\n" % line
        line += 1
    for _ in range(96 * 1024):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        data.append(state >> 24)
with open(out, "wb") as f:
    f.write(bytes(data[:size]))
