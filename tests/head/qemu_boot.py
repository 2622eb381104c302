#!/usr/bin/env python3
"""Boots bootimage in qemu-system-aarch64 -M virt and checks the serial
console. Each run is bounded in time.

  testkernel  the test boot loader enters bootimage (around the test kernel)
              at a chosen load address and entry offset, with QEMU's own
              device tree or that tree packed and placed to end at a chosen
              address; the test kernel's report must show the hand-off
              contract exactly (entered at EL2: MDCR_EL2 trapping nothing,
              every event counter left to EL1), and the identity map may be
              read back.
  watchdog    as testkernel, with QEMU's own device tree extended by
              watchdog lists whose operations write characters into the
              PL011 data register; the console shows every run of a list.
  corrupt     bootimage around a damaged payload: the framed decoder
              message, then nothing.
  linux       bootimage around Debian's kernel started with -kernel and a
              busybox initramfs: the initramfs marker, then power-off.
  protocol    a boot loader that trusts the image header: the test boot
              loader enters bootimage at a chosen load address with QEMU's
              own device tree (its "/chosen" edited with fdtput) and a busybox
              initramfs placed directly after load address + image_size, the
              tree at the top of the first 4 GiB, or one of them placed in
              the kernel's or the wrapper's way (the initramfs in the copy or
              on the page tables), the tree where the copy would go near the
              top of RAM, on the loaded image's first-pass stack, or with a
              header whose totalsize reaches past 4 GiB; either the
              initramfs marker and power-off, or the framed fatal error and
              a halt. A tree where the wrapper's copy would go boots when
              the copy, its stack, heap and page tables fit above it in RAM
              below 4 GiB.
"""
import argparse
import os
import re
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


def qemu_base(machine, cpu, ram=1024):
    return ["qemu-system-aarch64", "-M", machine, "-cpu", cpu, "-m", str(ram),
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-nodefaults"]


def write_params(path, entry, x0, x1_3, mdcr_bits):
    """The test boot loader's parameter block: entry, x0-x3, and the bits
    it sets in MDCR_EL2 when started at EL2."""
    with open(path, "wb") as f:
        f.write(struct.pack("<6Q", entry, x0, *x1_3, mdcr_bits))


def loader_argv(a, tmp, dtb_addr, dtb_file=None):
    params = os.path.join(tmp, "params.bin")
    write_params(params, a.load + a.offset, dtb_addr, ARGS, getattr(a, "mdcr_bits", 0))
    argv = qemu_base(a.machine, a.cpu, getattr(a, "ram", 1024)) + [
        "-device", f"loader,file={a.loader},addr={LOADER_ADDR:#x},cpu-num=0",
        "-device", f"loader,file={params},addr={PARAMS_ADDR:#x},force-raw=on",
        "-device", f"loader,file={a.image},addr={a.load:#x},force-raw=on"]
    if dtb_file:
        argv += ["-device", f"loader,file={dtb_file},addr={dtb_addr:#x},force-raw=on"]
    return argv


def report_line(a, dtb_addr, out):
    """The test kernel's line for a correct hand-off. Entered at EL2 it also
    shows MDCR_EL2 and PMCR_EL0.N: MDCR_EL2 must trap nothing of EL1 and
    leave it every counter, that is hold HPMN = N and no other bit (N comes
    from the line itself: it is the processor's, not the wrapper's)."""
    kernel = open(a.kernel, "rb").read()
    el2 = b""
    if a.el == 2:
        m = re.search(rb" pmn=([0-9a-f]{2}) ", out)
        n = int(m.group(1), 16) if m else 0x100     # no report: cannot match
        el2 = b" mdcr=%08x pmn=%02x" % (n, n)
    return (b"TESTKERNEL entry=%016x x0=%016x x1=%016x x2=%016x x3=%016x el=%d mmu=0 dcache=0 "
            b"daif=00f%s sum=%08x\r\n" % ((kernel_dest(a.load), dtb_addr) + ARGS + (a.el, el2, fnv1a(kernel))))


def expect_equal(out, want):
    if out != want:
        print("console was:\n  %r\nwanted:\n  %r" % (out, want))
        return 1
    return 0


def monitor_words(sock_path, addrs):
    """The u64 words of guest physical memory at addrs, read through the
    QEMU monitor at sock_path (None where a word cannot be read)."""
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(sock_path)
    buf = b""

    def until_prompt():
        nonlocal buf
        while not buf.endswith(b"(qemu) "):
            chunk = s.recv(4096)
            if not chunk:
                break
            buf += chunk
        text, buf = buf, b""
        return text.decode("utf-8", "replace")

    until_prompt()
    words = []
    for addr in addrs:
        s.sendall(b"xp /1gx %#x\n" % addr)
        word = None
        for line in until_prompt().splitlines():
            f = line.split(":", 1)
            if len(f) == 2 and f[0].strip().startswith("0") and int(f[0], 16) == addr:
                word = int(f[1].split()[0], 16)
        words.append(word)
    s.close()
    return words


def wrapper_tables(image, syms, load):
    """The page-table base of the raw path's move, 3 MiB above the copy
    end aligned down to 128 KiB, and the copy end."""
    copy_len = (syms["copy_end"] - syms["text_start"] + 0xFFF) & ~0xFFF
    copy_end = wrapper_copy_base(image, syms, load) + copy_len
    return (copy_end + 0x300000) & ~0x1FFFF, copy_end


def block_desc(base, block):
    """Address of the level-2 descriptor of the 2 MiB block at block."""
    return base + ((block >> 30) + 2) * 0x1000 + ((block >> 21) & 511) * 8


def expected_map(base, dest, copy_end, tree=None):
    """Descriptor address -> value of the identity map for a boot with
    kernel_dest dest: the level-0 entry, a level-1 entry per GiB below 4 GiB
    (page k + 2 for GiB k), and a normal block for every 2 MiB block from
    kernel_dest up to 1 MiB past the copy end, in whichever GiB it lies.
    With tree = (start, end): every block of its first 64 KiB that holds a
    byte of it normal, and the block right after its end device."""
    want = {base: (base + 0x1000) | 3}
    for k in range(4):
        want[base + 0x1000 + 8 * k] = (base + (k + 2) * 0x1000) | 3
    block = dest & ~(SZ_2M - 1)
    while block < copy_end + 0x100000:
        want[block_desc(base, block)] = block | 0x701
        block += SZ_2M
    if tree:
        start, end = tree
        normal_end = min(start + 0x10000, end)
        block = start & ~(SZ_2M - 1)
        while block < normal_end:
            want[block_desc(base, block)] = block | 0x701
            block += SZ_2M
        after = (end + SZ_2M - 1) & ~(SZ_2M - 1)
        want.setdefault(block_desc(base, after), after | 0x715)
    return want


def qemu_tree(a, tmp, ram=1024, pad=("-a", "8")):
    """QEMU's own device tree for this machine, rewritten by dtc (packed,
    then padded as pad asks). Returns its path."""
    dumped = os.path.join(tmp, "qemu.dtb")
    subprocess.run(qemu_base(a.machine + ",dumpdtb=" + dumped, a.cpu, ram), check=True,
                   capture_output=True, timeout=30)
    tree = os.path.join(tmp, "tree.dtb")
    subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dtb", *pad, "-o", tree, dumped], check=True)
    return tree


def cmd_testkernel(a):
    with tempfile.TemporaryDirectory() as tmp:
        dtb_addr, tree = QEMU_DTB_ADDR, None
        if a.fdt_end is not None:
            dtb = qemu_tree(a, tmp, a.ram)
            dtb_addr = a.fdt_end - os.path.getsize(dtb)
            tree = (dtb_addr, a.fdt_end)
            argv = loader_argv(a, tmp, dtb_addr, dtb)
        else:
            argv = loader_argv(a, tmp, QEMU_DTB_ADDR)
        done = lambda o: False
        if a.check_map:
            # The identity map the wrapper decoded under, read back from
            # where the move puts it once the test kernel has reported.
            sock = os.path.join(tmp, "monitor")
            argv[argv.index("-monitor") + 1] = "unix:%s,server=on,wait=off" % sock
            argv.append("-no-shutdown")
            image = open(a.image, "rb").read()
            base, copy_end = wrapper_tables(image, elf_symbols(a.image + ".elf"), a.load)
            want = expected_map(base, kernel_dest(a.load), copy_end, tree)
            got = {}

            def done(o):
                if not o.endswith(b"\r\n") or b"TESTKERNEL" not in o:
                    return False
                got.update(zip(want, monitor_words(sock, list(want))))
                return True
        out, exited = run_qemu(argv, done, a.timeout)
    if a.check_map:
        wrong = ["%#x = %s, want %#x" % (k, "?" if got.get(k) is None else "%#x" % got[k], v)
                 for k, v in want.items() if got.get(k) != v]
        if wrong:
            print("identity map at %#x:\n  " % base + "\n  ".join(wrong))
            return 1
        return expect_equal(out, BANNER + report_line(a, dtb_addr, out))
    if not exited:
        print("QEMU did not power off in time")
    return expect_equal(out, BANNER + report_line(a, dtb_addr, out)) or (0 if exited else 1)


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
    want += report_line(a, CUSTOM_DTB_ADDR, out)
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


def linux_boot_fails(out, exited):
    """What a boot of the kernel into the busybox initramfs missed: the
    wrapper's messages first, the initramfs's marker, the power-off."""
    fails = []
    if not out.startswith(BANNER):
        fails.append("console does not start with the wrapper's messages")
    if MARKER not in out:
        fails.append("initramfs marker missing")
    if not exited:
        fails.append("no power-off in time")
    return fails


def report_fails(text, fails):
    """Exit status of a Linux boot: 0, or 1 after the console's tail and
    every miss."""
    if not fails:
        return 0
    print(text[-4000:])
    for f in fails:
        print("FAIL", f)
    return 1


def cmd_linux(a):
    argv = qemu_base(a.machine, a.cpu) + [
        "-kernel", a.image, "-initrd", a.initrd,
        "-append", "console=ttyAMA0 earlycon panic=-1 rdinit=/init"]
    out, exited = run_qemu(argv, lambda o: False, a.timeout)
    text = out.decode("utf-8", "replace")
    fails = linux_boot_fails(out, exited)
    if a.el == 2 and "CPU: All CPU(s) started at EL2" not in text:
        fails.append("kernel does not report all CPUs started at EL2")
    if a.el == 1 and "started at EL2" in text:
        fails.append("kernel started at EL2")
    return report_fails(text, fails)


# --- a loader that trusts the header ----------------------------------------

PLACEMENTS = ("after", "fdt-in-kernel", "fdt-in-wrapper", "initrd-in-kernel", "initrd-in-wrapper",
              "initrd-on-tables", "fdt-above-4g", "fdt-across-4g", "fdt-at-top", "fdt-after-kernel",
              "fdt-on-tables", "fdt-below-stack-top", "fdt-after-file", "fdt-at")
FOUR_GIB = 0x100000000


def elf_symbols(elf):
    out = subprocess.run(["aarch64-linux-gnu-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    return {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines()) if len(f) == 3}


def wrapper_copy_base(image, syms, load):
    """Where the raw path puts its copy: the first 4 KiB line above the
    decoded kernel at kernel_dest."""
    size = struct.unpack_from("<I", image, syms["payload_size"])[0]
    return (kernel_dest(load) + size + 0x1000) & ~0xFFF


def cmd_protocol(a):
    image = open(a.image, "rb").read()
    syms = elf_symbols(a.image + ".elf")
    footprint = struct.unpack_from("<Q", image, 16)[0] if a.image_size is None else a.image_size
    if "kernel_image_size" in syms:
        kernel_mem = struct.unpack_from("<Q", image, syms["kernel_image_size"])[0]
    else:       # an image that does not know it: the decoded size
        kernel_mem = struct.unpack_from("<I", image, syms["payload_size"])[0]
    dest = kernel_dest(a.load)
    after = (a.load + footprint + 7) & ~7
    fdt_addr = after
    if a.place == "fdt-in-kernel":
        fdt_addr = dest + kernel_mem // 2
    elif a.place == "fdt-above-4g":
        fdt_addr = FOUR_GIB
    elif a.place == "fdt-across-4g":
        # its first 64 KiB below 4 GiB, the rest (padding) above
        fdt_addr = FOUR_GIB - 0x10000
    elif a.place == "initrd-on-tables":
        # clear of the initramfs, which lies on the tables inside the footprint
        fdt_addr = after + 0x1000000
    elif a.place == "fdt-in-wrapper":
        # past the kernel's own area, where the copy would go
        fdt_addr = (max(wrapper_copy_base(image, syms, a.load), dest + kernel_mem) + 0xFFF) & ~0xFFF
    elif a.place == "fdt-after-kernel":
        # fdt_gap bytes below the end of the kernel's own image_size
        fdt_addr = (dest + kernel_mem - a.fdt_gap) & ~7
    elif a.place == "fdt-on-tables":
        # where the page tables go when nothing is in the way
        fdt_addr = wrapper_tables(image, syms, a.load)[0]
    elif a.place == "fdt-below-stack-top":
        # fdt_gap bytes below the loaded image's stack top, beyond its file
        fdt_addr = a.load + syms["stack_top"] - a.fdt_gap
        if fdt_addr < a.load + len(image):
            raise SystemExit("tree at %#x lies on the image's file" % fdt_addr)
    elif a.place == "fdt-after-file":
        # on the loaded image's BSS, fdt_gap bytes past the end of its file
        fdt_addr = (a.load + len(image) + a.fdt_gap + 7) & ~7
    elif a.place == "fdt-at":
        fdt_addr = a.fdt_addr
    initrd_size = os.path.getsize(a.initrd)
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree.dtb")
        subprocess.run(qemu_base(a.machine + ",dumpdtb=" + tree, a.cpu, a.ram), check=True,
                       capture_output=True, timeout=30)

        def cells(v):
            return ["%#x" % v] if a.cells == 1 else ["%#x" % (v >> 32), "%#x" % (v & 0xFFFFFFFF)]

        def edit(initrd_addr, initrd_end):
            for prop, value in (("linux,initrd-start", initrd_addr), ("linux,initrd-end", initrd_end)):
                subprocess.run(["fdtput", "-t", "x", tree, "/chosen", prop] + cells(value), check=True)
            subprocess.run(["fdtput", "-t", "s", tree, "/chosen", "bootargs",
                            "console=ttyAMA0 earlycon panic=-1 rdinit=/init"], check=True)
            # fdtput packs the tree: pad it again, to a whole number of
            # 8-byte words at the least
            pad = ["-a", "8"]
            if a.place == "fdt-across-4g":
                pad = ["-S", "0x20000"]
            elif a.fdt_size:
                pad = ["-S", "%#x" % a.fdt_size]
            subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dtb", *pad, "-o", tree, tree], check=True)
            return os.path.getsize(tree)

        tree_size = edit(0, 0)      # the values' width fixes the size
        if a.place == "fdt-at-top":
            # ending fdt_gap bytes below 4 GiB
            fdt_addr = FOUR_GIB - a.fdt_gap - tree_size
        initrd_addr = (after + (tree_size if fdt_addr == after else 0) + 0xFFF) & ~0xFFF
        if a.place == "fdt-in-wrapper":
            # clear of the copy and tables, which the tree pushes up
            initrd_addr = after + 0x1000000
        elif a.place == "initrd-in-kernel":
            initrd_addr = dest + kernel_mem // 2
        elif a.place == "initrd-in-wrapper":
            # past the kernel's own area, inside the copy
            initrd_addr = (max(wrapper_copy_base(image, syms, a.load), dest + kernel_mem)
                           + 0xFFF) & ~0xFFF
        elif a.place == "initrd-on-tables":
            # clear of the copy and its heap, from one page below the tables
            initrd_addr = wrapper_tables(image, syms, a.load)[0] - 0x1000
        if a.initrd_below:
            # directly below the image, clear of everything the wrapper uses
            initrd_addr = (a.load - initrd_size) & ~0xFFF
        initrd_end = initrd_addr + initrd_size
        if edit(initrd_addr, initrd_end) != tree_size:
            raise SystemExit("fdtput changed the tree's size")
        if a.fdt_totalsize is not None:
            # a header that claims more than the file holds
            with open(tree, "r+b") as f:
                f.seek(4)
                f.write(struct.pack(">I", a.fdt_totalsize))
        params = os.path.join(tmp, "params.bin")
        write_params(params, a.load, fdt_addr, (0, 0, 0), a.mdcr_bits)
        ram_end = 0x40000000 + a.ram * 0x100000
        for what, lo, hi in (("image", a.load, a.load + len(image)), ("tree", fdt_addr, fdt_addr + tree_size),
                             ("initramfs", initrd_addr, initrd_end)):
            if hi > ram_end:
                raise SystemExit("%s at %#x-%#x lies past the end of RAM" % (what, lo, hi))
        print("load %#x image_size %#x kernel_dest %#x tree %#x initramfs %#x-%#x" % (
            a.load, footprint, dest, fdt_addr, initrd_addr, initrd_end))
        argv = qemu_base(a.machine, a.cpu, a.ram)
        argv += ["-device", f"loader,file={a.loader},addr={LOADER_ADDR:#x},cpu-num=0",
                 "-device", f"loader,file={params},addr={PARAMS_ADDR:#x},force-raw=on",
                 "-device", f"loader,file={a.image},addr={a.load:#x},force-raw=on",
                 "-device", f"loader,file={tree},addr={fdt_addr:#x},force-raw=on",
                 "-device", f"loader,file={a.initrd},addr={initrd_addr:#x},force-raw=on"]
        if a.fatal:
            want = b"\r\n\r\n" + a.fatal.encode() + b"\r\n\r\n -- System halted"
            out, exited = run_qemu(argv, lambda o: o.endswith(b" -- System halted"), a.timeout,
                                   settle=2.0)
            if exited:
                print("QEMU exited: something was entered")
                return 1
            return expect_equal(out, want)
        out, exited = run_qemu(argv, lambda o: False, a.timeout)
    text = out.decode("utf-8", "replace")
    fails = linux_boot_fails(out, exited)
    return report_fails(text, fails)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("testkernel", "watchdog", "corrupt", "linux", "protocol"):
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
        if name != "linux":
            p.add_argument("--mdcr-bits", type=lambda s: int(s, 0), default=0,
                           help="bits the loader sets in MDCR_EL2 before it enters at EL2")
        if name in ("testkernel", "watchdog"):
            p.add_argument("--kernel", required=True)
        if name == "testkernel":
            p.add_argument("--check-map", action="store_true",
                           help="check the wrapper's page tables in memory after the boot")
            p.add_argument("--fdt-end", type=lambda s: int(s, 0),
                           help="QEMU's tree, packed, placed to end at this address")
        if name in ("testkernel", "protocol"):
            p.add_argument("--ram", type=int, default=1024, help="MiB from 0x40000000")
        if name == "watchdog":
            p.add_argument("--payload", required=True)
            p.add_argument("--case", required=True, choices=sorted(WATCHDOG_CASES))
        if name == "corrupt":
            p.add_argument("--message", required=True)
        if name in ("linux", "protocol"):
            p.add_argument("--initrd", required=True)
        if name == "protocol":
            p.add_argument("--place", choices=PLACEMENTS, default="after")
            p.add_argument("--cells", type=int, choices=(1, 2), default=2,
                           help="cells of the initramfs properties")
            p.add_argument("--fatal", help="the fatal error expected instead of a boot")
            p.add_argument("--image-size", type=lambda s: int(s, 0),
                           help="a loader's own guess instead of the header's image_size")
            p.add_argument("--fdt-size", type=lambda s: int(s, 0),
                           help="the tree padded to this totalsize (default: packed)")
            p.add_argument("--fdt-gap", type=lambda s: int(s, 0), default=0,
                           help="with fdt-at-top: bytes between the tree's end and 4 GiB; with "
                           "fdt-after-kernel and fdt-below-stack-top: bytes the tree starts below "
                           "the kernel's end or the loaded image's stack top; with fdt-after-file: "
                           "bytes it starts past the file's end")
            p.add_argument("--fdt-addr", type=lambda s: int(s, 0), help="with fdt-at: the tree's address")
            p.add_argument("--fdt-totalsize", type=lambda s: int(s, 0),
                           help="the totalsize written into the tree's header")
            p.add_argument("--initrd-below", action="store_true",
                           help="the initramfs directly below the load address")
    a = ap.parse_args()
    return {"testkernel": cmd_testkernel, "watchdog": cmd_watchdog,
            "corrupt": cmd_corrupt, "linux": cmd_linux, "protocol": cmd_protocol}[a.cmd](a)


if __name__ == "__main__":
    sys.exit(main())
