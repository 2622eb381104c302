#!/usr/bin/env python3
"""Checks in the arm64 objects of the image that the stub's program-wide
values sit in initialised data (a PROGBITS section), never in BSS: the stub
runs straight from the firmware's load of the file, before anything clears
a BSS, so their initial values must come from the file.

usage: check_stub_data.py READELF libefi.a
"""
import subprocess
import sys

NAMES = ["stub_system_table", "kaslr_off", "initrd_off", "virtual_map_off", "pci_dma_off",
         "identity_runtime_map", "log_threshold", "runtime_va_base", "graphics_request"]


def main():
    readelf, lib = sys.argv[1:3]
    sections = subprocess.run([readelf, "-SW", lib], check=True, capture_output=True,
                              text=True).stdout
    symbols = subprocess.run([readelf, "-sW", lib], check=True, capture_output=True,
                             text=True).stdout
    # per archive member: section index -> (name, type)
    member, secs, where = None, {}, {}
    for line in sections.splitlines():
        if line.startswith("File: "):
            member = line[6:].strip()
            secs[member] = {}
        elif line.strip().startswith("[") and member is not None:
            f = line.replace("[ ", "[").split()
            idx = f[0].strip("[]")
            if idx.isdigit() and len(f) > 2:
                secs[member][idx] = (f[1], f[2])
    member = None
    for line in symbols.splitlines():
        if line.startswith("File: "):
            member = line[6:].strip()
            continue
        f = line.split()
        if len(f) == 8 and f[7] in NAMES and f[6] != "UND":
            where[f[7]] = secs.get(member, {}).get(f[6], ("?", "?"))
    ok = True
    for n in NAMES:
        sec = where.get(n)
        if sec is None:
            print("%s: not defined in %s" % (n, lib))
            ok = False
        elif sec[1] != "PROGBITS" or not sec[0].startswith(".data"):
            print("%s: in %s (%s), not in initialised data" % (n, sec[0], sec[1]))
            ok = False
    if ok:
        print("stub state in initialised data: " + ", ".join(sorted(set(s[0] for s in where.values()))))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
