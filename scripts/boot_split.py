#!/usr/bin/env python3
"""Boot-time split of a raw QEMU (TCG) boot of bootimage around Debian's
kernel: from QEMU's start to the wrapper's "Uncompressing", from there to its
" done", and from " done" to the first byte of the kernel's first line. Each
run stops as soon as the kernel's first line is complete.

usage: boot_split.py IMAGE INITRD [RUNS]
Prints each run and the median of each interval, in seconds.
"""
import os
import select
import statistics
import subprocess
import sys
import time

START_MARK = b"Uncompressing"
DONE_MARK = b" done"
BANNER_END = b"booting...\r\n"


def one_boot(image, initrd, timeout=120.0):
    argv = ["qemu-system-aarch64", "-M", "virt,gic-version=3", "-cpu", "cortex-a57",
            "-m", "1024", "-display", "none", "-monitor", "none", "-serial", "stdio",
            "-nodefaults", "-kernel", image, "-initrd", initrd,
            "-append", "console=ttyAMA0 earlycon panic=-1 rdinit=/init"]
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = b""
    t_unc = t_done = t_kernel = None
    try:
        while time.monotonic() - t0 < timeout:
            r, _, _ = select.select([p.stdout], [], [], 0.5)
            if not r:
                continue
            chunk = os.read(p.stdout.fileno(), 65536)
            now = time.monotonic()
            if not chunk:
                break
            out += chunk
            if t_unc is None and START_MARK in out:
                t_unc = now
            if t_done is None and DONE_MARK in out:
                t_done = now
            if t_done is not None and BANNER_END in out:
                rest = out[out.index(BANNER_END) + len(BANNER_END):]
                if t_kernel is None and rest.strip(b"\r\n"):
                    t_kernel = now
                if t_kernel is not None and b"\n" in rest.lstrip(b"\r\n"):
                    break
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()
    if None in (t_unc, t_done, t_kernel):
        sys.stderr.write(out[-2000:].decode("utf-8", "replace") + "\n")
        raise SystemExit("boot_split: the boot did not reach the kernel's first line")
    return t_unc - t0, t_done - t_unc, t_kernel - t_done


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    rows = []
    for i in range(runs):
        row = one_boot(sys.argv[1], sys.argv[2])
        rows.append(row)
        print("  run %d: start->Uncompressing %.3f s  Uncompressing->done %.3f s  "
              "done->kernel %.3f s" % ((i + 1,) + row))
    med = [statistics.median(r[k] for r in rows) for k in range(3)]
    print("  median of %d: start->Uncompressing %.3f s  Uncompressing->done %.3f s  "
          "done->kernel %.3f s" % (runs, med[0], med[1], med[2]))


if __name__ == "__main__":
    main()
