#!/usr/bin/env python3
"""Damages a packed payload (XZ stream + 4-byte size word) for the boot
tests.

usage: corrupt_payload.py IN OUT magic|check
  magic  first byte of the stream's magic changed
  check  last byte of the first block's CRC32 check changed: every chunk
         decodes, the check fails at the end of the block
"""
import struct
import sys

src, dst, mode = sys.argv[1:4]
data = bytearray(open(src, "rb").read())
if mode == "magic":
    data[0] ^= 0xFF
elif mode == "check":
    pos = 12
    pos += (data[pos] + 1) * 4              # block header
    while data[pos] != 0:
        c = data[pos]
        if c in (1, 2):
            pos += 3 + struct.unpack(">H", data[pos + 1:pos + 3])[0] + 1
        else:
            comp = struct.unpack(">H", data[pos + 3:pos + 5])[0] + 1
            pos += 5 + (1 if c >= 0xC0 else 0) + comp
    pos = (pos + 1 + 3) & ~3                # end marker, block padding
    data[pos + 3] ^= 0x01
else:
    raise SystemExit("unknown mode " + mode)
open(dst, "wb").write(bytes(data))
