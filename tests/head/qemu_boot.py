#!/usr/bin/env python3
"""Boots bootimage in qemu-system-aarch64 -M virt and checks the serial
console. Each run is bounded in time.

  testkernel  the test boot loader enters bootimage (around the test kernel)
              at a chosen load address and entry offset; the test kernel's
              report must show the hand-off contract exactly.
  watchdog    as testkernel, with QEMU's own device tree extended by
              watchdog lists whose operations write characters into the
              PL011 data register; the console shows every run of a list.
  corrupt     bootimage around a damaged payload: the framed decoder
              message, then nothing.
  linux       bootimage around Debian's kernel started with -kernel and a
              busybox initramfs: the initramfs marker, then power-off.
"""
import argparse
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

SZ_2M = 0x200000
LOADER_ADDR = 0x40100000        # above QEMU's own tree at the start of RAM
PARAMS_ADDR = LOADER_ADDR + 0x1000
QEMU_DTB_ADDR = 0x40000000      # where QEMU puts its tree for a bare-metal boot
CUSTOM_DTB_ADDR = 0x44000000
ARGS = (0x1111111111111111, 0x2222222222222222, 0x3333333333333333)
BANNER = b"Uncompressing... done, booting...\r\n"


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def kernel_dest(load):
    return ((load + 0x10004) & ~(SZ_2M - 1)) + SZ_2M


def run_qemu(argv, done, timeout, settle=0.0):
    """Runs QEMU until it exits, done(output) holds (then settle seconds
    more), or timeout. Returns (output bytes, exited by itself)."""
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = b""
    deadline = time.monotonic() + timeout
    settle_end = None
    try:
        while True:
            now = time.monotonic()
            end = deadline if settle_end is None else min(deadline, settle_end)
            if now >= end:
                break
            r, _, _ = select.select([p.stdout], [], [], end - now)
            if r:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    p.wait()
                    return out, True
                out += chunk
                if settle_end is None and done(out):
                    settle_end = time.monotonic() + settle
        return out, False
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def qemu_base(machine, cpu):
    return ["qemu-system-aarch64", "-M", machine, "-cpu", cpu, "-m", "1024",
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-nodefaults"]


def loader_argv(a, tmp, dtb_addr, dtb_file=None):
    params = os.path.join(tmp, "params.bin")
    with open(params, "wb") as f:
        f.write(struct.pack("<5Q", a.load + a.offset, dtb_addr, *ARGS))
    argv = qemu_base(a.machine, a.cpu) + [
        "-device", f"loader,file={a.loader},addr={LOADER_ADDR:#x},cpu-num=0",
        "-device", f"loader,file={params},addr={PARAMS_ADDR:#x},force-raw=on",
        "-device", f"loader,file={a.image},addr={a.load:#x},force-raw=on"]
    if dtb_file:
        argv += ["-device", f"loader,file={dtb_file},addr={dtb_addr:#x},force-raw=on"]
    return argv


def report_line(a, dtb_addr):
    kernel = open(a.kernel, "rb").read()
    return (b"TESTKERNEL entry=%016x x0=%016x x1=%016x x2=%016x x3=%016x el=%d mmu=0 dcache=0 "
            b"daif=00f sum=%08x\r\n" % ((kernel_dest(a.load), dtb_addr) + ARGS + (a.el, fnv1a(kernel))))


def expect_equal(out, want):
    if out != want:
        print("console was:\n  %r\nwanted:\n  %r" % (out, want))
        return 1
    return 0


def cmd_testkernel(a):
    with tempfile.TemporaryDirectory() as tmp:
        out, exited = run_qemu(loader_argv(a, tmp, QEMU_DTB_ADDR), lambda o: False, a.timeout)
    if not exited:
        print("QEMU did not power off in time")
    return expect_equal(out, BANNER + report_line(a, QEMU_DTB_ADDR)) or (0 if exited else 1)


# --- watchdog ---------------------------------------------------------------

UART_DR = 0x09000000


def op_node(name, char, reg=True, addr=UART_DR, cells=1, extra=""):
    r = ""
    if reg:
        r = "reg = <%s>;" % (" ".join("%#x" % c for c in (
            [addr >> 32, addr & 0xFFFFFFFF] if cells == 2 else [addr])))
    return '%s { %s op = "writeonly"; set = <%#x>; %s };' % (name, r, ord(char), extra)


def list_node(name, compatible, ops, cells=1):
    return '%s { compatible = "%s"; #address-cells = <%d>; #size-cells = <0>; %s };' % (
        name, compatible, cells, " ".join(ops))


# Each list writes its own characters; init "<I>" (three operations, the
# last a grandchild of the list node), feed "F".
INIT_OK = list_node("hwdog-init", "quill-hwdog-init",
                    [op_node("a", "<"), op_node("b", "I", extra=op_node("c", ">"))])
FEED_OK = list_node("hwdog-feed", "quill-hwdog-feed", [op_node("a", "F")])

WATCHDOG_CASES = {
    # name: (extra tree text, console text of one init run, of one feed run;
    #        None where the list must never run)
    "both-lists": (INIT_OK + FEED_OK, b"<I>", b"F"),
    "feed-only": (FEED_OK, b"", b"F"),
    "feed-15-operations": (
        list_node("hwdog-feed", "quill-hwdog-feed",
                  [op_node("o%d" % i, "abcdefghijklmno"[i]) for i in range(15)]),
        b"", b"abcdefghijklmno"),
    "no-nodes": ("", b"", None),
    "init-register-above-4g": (
        list_node("hwdog-init", "quill-hwdog-init",
                  [op_node("a", "<", cells=2), op_node("b", "!", addr=0x109000000, cells=2)],
                  cells=2)
        + FEED_OK, b"", None),
    "feed-16-operations": (
        list_node("hwdog-feed", "quill-hwdog-feed",
                  [op_node("o%d" % i, "F") for i in range(16)]), b"", None),
    "feed-operation-without-reg": (
        list_node("hwdog-feed", "quill-hwdog-feed",
                  [op_node("a", "F"), op_node("b", "F", reg=False)]), b"", None),
}


def hook_calls(payload):
    """Calls of the decoder's watchdog hook for one XZ stream held wholly in
    memory: six per LZMA chunk, four per uncompressed chunk, one for each
    block's end marker."""
    if payload[:6] != b"\xfd7zXZ\x00":
        raise SystemExit("payload is not an XZ stream")
    pos = 12
    calls = 0
    while payload[pos] != 0:                # block header size byte; 0 = index
        pos += (payload[pos] + 1) * 4
        while True:
            c = payload[pos]
            if c == 0:
                calls += 1
                pos += 1
                break
            if c in (1, 2):
                size = struct.unpack(">H", payload[pos + 1:pos + 3])[0] + 1
                calls += 4
                pos += 3 + size
            elif c >= 0x80:
                comp = struct.unpack(">H", payload[pos + 3:pos + 5])[0] + 1
                props = 1 if c >= 0xC0 else 0
                calls += 6
                pos += 5 + props + comp
            else:
                raise SystemExit("bad LZMA2 control byte %#x" % c)
        pos = (pos + 3) & ~3                # block padding
        pos += 4                            # CRC32 check
    return calls


def cmd_watchdog(a):
    extra, init_run, feed_run = WATCHDOG_CASES[a.case]
    with tempfile.TemporaryDirectory() as tmp:
        qemu_dtb = os.path.join(tmp, "qemu.dtb")
        subprocess.run(qemu_base(a.machine + ",dumpdtb=" + qemu_dtb, a.cpu), check=True,
                       capture_output=True, timeout=30)
        dts = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", qemu_dtb], check=True,
                             capture_output=True, text=True).stdout
        dts += "\n/ {\n%s\n};\n" % extra
        tree = os.path.join(tmp, "tree.dtb")
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tree, "-"], input=dts,
                       check=True, text=True)
        out, exited = run_qemu(loader_argv(a, tmp, CUSTOM_DTB_ADDR, tree), lambda o: False, a.timeout)
    calls = hook_calls(open(a.payload, "rb").read())
    feeds_during = calls // 50
    # init list once, feed list once at start, every 50th hook call while
    # decoding, once after
    want = init_run
    if feed_run is not None:
        want += feed_run + b"Uncompressing..." + feed_run * feeds_during + feed_run + BANNER[16:]
    else:
        want += BANNER
    want += report_line(a, CUSTOM_DTB_ADDR)
    print(f"{a.case}: {calls} hook calls, {feeds_during} feeds during decompression expected")
    return expect_equal(out, want) or (0 if exited else 1)


# --- corrupt payload --------------------------------------------------------

def cmd_corrupt(a):
    want = (b"Uncompressing...\r\n\r\n" + a.message.encode() + b"\r\n\r\n -- System halted")
    with tempfile.TemporaryDirectory() as tmp:
        out, exited = run_qemu(loader_argv(a, tmp, QEMU_DTB_ADDR),
                               lambda o: o.endswith(b" -- System halted"), a.timeout, settle=2.0)
    if exited:
        print("QEMU exited: something was entered")
        return 1
    return expect_equal(out, want)


# --- Debian's kernel --------------------------------------------------------

MARKER = b"initramfs: busybox /init reached"


def cmd_linux(a):
    argv = qemu_base(a.machine, a.cpu) + [
        "-kernel", a.image, "-initrd", a.initrd,
        "-append", "console=ttyAMA0 earlycon panic=-1 rdinit=/init"]
    out, exited = run_qemu(argv, lambda o: False, a.timeout)
    text = out.decode("utf-8", "replace")
    fails = []
    if not out.startswith(BANNER):
        fails.append("console does not start with the wrapper's messages")
    if MARKER not in out:
        fails.append("initramfs marker missing")
    if not exited:
        fails.append("no power-off in time")
    if a.el == 2 and "CPU: All CPU(s) started at EL2" not in text:
        fails.append("kernel does not report all CPUs started at EL2")
    if a.el == 1 and "started at EL2" in text:
        fails.append("kernel started at EL2")
    if fails:
        print(text[-4000:])
        for f in fails:
            print("FAIL", f)
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("testkernel", "watchdog", "corrupt", "linux"):
        p = sub.add_parser(name)
        p.add_argument("--image", required=True)
        p.add_argument("--machine", default="virt")
        p.add_argument("--cpu", default="cortex-a57")
        p.add_argument("--el", type=int, default=1)
        p.add_argument("--timeout", type=float, default=60)
        if name != "linux":
            p.add_argument("--loader", required=True)
            p.add_argument("--load", type=lambda s: int(s, 0), default=0x40200000)
            p.add_argument("--offset", type=lambda s: int(s, 0), default=0)
        if name in ("testkernel", "watchdog"):
            p.add_argument("--kernel", required=True)
        if name == "watchdog":
            p.add_argument("--payload", required=True)
            p.add_argument("--case", required=True, choices=sorted(WATCHDOG_CASES))
        if name == "corrupt":
            p.add_argument("--message", required=True)
        if name == "linux":
            p.add_argument("--initrd", required=True)
    a = ap.parse_args()
    return {"testkernel": cmd_testkernel, "watchdog": cmd_watchdog,
            "corrupt": cmd_corrupt, "linux": cmd_linux}[a.cmd](a)


if __name__ == "__main__":
    sys.exit(main())
