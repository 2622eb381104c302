#!/usr/bin/env python3
"""Checks what the UEFI firmware needs of bootimage's PE sections: every
section starts on a multiple of SectionAlignment. Firmware that protects
images maps code read-only in whole SectionAlignment units, so a data
section that starts inside the code's last unit becomes read-only and the
stub's first write to its state faults.

usage: pe_sections.py IMAGE
"""
import struct
import sys


def main():
    d = open(sys.argv[1], "rb").read()
    pe = struct.unpack_from("<I", d, 0x3C)[0]
    if d[pe:pe + 4] != b"PE\0\0":
        print("no PE header")
        return 1
    count = struct.unpack_from("<H", d, pe + 6)[0]
    opt_size = struct.unpack_from("<H", d, pe + 20)[0]
    opt = pe + 24
    section_align = struct.unpack_from("<I", d, opt + 32)[0]
    table = opt + opt_size
    bad = 0
    for i in range(count):
        o = table + 40 * i
        name = d[o:o + 8].rstrip(b"\0").decode()
        vsize, va = struct.unpack_from("<II", d, o + 8)
        ok = va % section_align == 0
        print(f"{name:8} VirtualAddress 0x{va:x} size 0x{vsize:x}: "
              f"{'ok' if ok else 'not a multiple of 0x%x' % section_align}")
        bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
