#!/usr/bin/env python3
"""Fails the image build when the linked image holds an absolute address
anywhere but in the file header, the head's reloc_table and the got.

The image runs wherever it is loaded and nothing relocates it except the
raw path's adjustment of the got, so a pointer that sneaks into initialised
data (a table of strings, of functions) would silently hold a link address.
The ELF is linked with --emit-relocs; every relocation the linker resolved
is listed, with the address it patched.

usage: check_relocs.py READELF IMAGE.elf
"""
import subprocess
import sys

ABSOLUTE = ("R_AARCH64_ABS64", "R_AARCH64_ABS32", "R_AARCH64_ABS16",
            "R_AARCH64_MOVW_UABS", "R_AARCH64_MOVW_SABS", "R_AARCH64_ADR_ABS")


def symbols(readelf, elf):
    out = subprocess.run([readelf, "-sW", elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            syms[f[7]] = int(f[1], 16)
    return syms


def main():
    readelf, elf = sys.argv[1], sys.argv[2]
    syms = symbols(readelf, elf)
    allowed = [
        (syms["image_header"], syms["text_start"], "file header"),
        (syms["reloc_table"], syms["reloc_table_end"], "reloc_table"),
        (syms["got_start"], syms["got_end"], "got"),
    ]
    out = subprocess.run([readelf, "-rW", elf], check=True, capture_output=True, text=True).stdout
    bad = []
    for line in out.splitlines():
        f = line.split()
        if len(f) < 3 or not f[2].startswith("R_AARCH64"):
            continue
        if not f[2].startswith(ABSOLUTE):
            continue
        where = int(f[0], 16)
        if not any(lo <= where < hi for lo, hi, _ in allowed):
            bad.append(line.strip())
    if bad:
        print(f"{elf}: absolute addresses outside header, reloc_table and got:", file=sys.stderr)
        for b in bad:
            print("  " + b, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
