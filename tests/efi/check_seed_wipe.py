#!/usr/bin/env python3
"""Checks in the arm64 objects of the image that the seed wipes survived
optimisation: install_random_seed calls the out-of-line explicit_wipe before
each FreePool of seed memory, and explicit_wipe really stores.

A plain memset right before a free is a dead store the compiler may drop;
the wipe of a seed must never be one.

usage: check_seed_wipe.py OBJDUMP libefi.a libbootlib.a
"""
import re
import subprocess
import sys


def functions(objdump, lib):
    out = subprocess.run([objdump, "-dr", "--no-show-raw-insn", lib], check=True,
                         capture_output=True, text=True).stdout
    funcs, name = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            name = m.group(1)
            funcs[name] = []
        elif name is not None and line.strip():
            funcs[name].append(line.strip())
    return funcs


def main():
    objdump, libefi, libbootlib = sys.argv[1:4]
    efi = functions(objdump, libefi)
    seed = efi.get("_Z19install_random_seedv")
    if seed is None:
        print("install_random_seed not found in", libefi)
        return 1
    wipe_calls = [i for i, l in enumerate(seed) if "R_AARCH64_CALL26" in l and "explicit_wipe" in l]
    indirect = [i for i, l in enumerate(seed) if re.search(r"\bblr\b", l)]
    ok = True
    if len(wipe_calls) < 2:
        print("install_random_seed: expected 2 calls to explicit_wipe, found", len(wipe_calls))
        ok = False
    for w in wipe_calls:
        # every wipe is followed by a firmware call (FreePool) later on
        if not any(i > w for i in indirect):
            print("install_random_seed: no firmware call after the wipe at line", w)
            ok = False

    lib = functions(objdump, libbootlib)
    wipe = lib.get("_Z13explicit_wipePvm")
    if wipe is None:
        print("explicit_wipe not found in", libbootlib)
        return 1
    if not any(re.search(r"\bstrb\b", l) for l in wipe):
        print("explicit_wipe holds no byte store:")
        print("\n".join(wipe))
        ok = False
    if ok:
        print("seed wipes present: %d calls, store loop in explicit_wipe" % len(wipe_calls))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
