#!/usr/bin/env python3
"""Boots bootimage as a UEFI application under QEMU with Debian's firmware
and checks the serial output.

QEMU hands the image to the firmware through -kernel (the firmware starts it
as an EFI application, the -append text as its load options) and offers the
-initrd file on the initrd vendor-media LoadFile2 path.

usage: uefi_boot.py --image F --initrd F [--machine M] [--cpu C] [--mem M]
         [--append TEXT] [--qemu-arg ARG]... [--firmware plain|snakeoil]
         [--expect TEXT]... [--reject TEXT]... [--expect-count TEXT=N]...
         [--boots N --distinct-lines SUBSTRING] [--timeout S] [--until TEXT]
         [--sign] [--swtpm] [--min-footprint BYTES] [--peek ADDR:COUNT]

Every --expect text must appear and no --reject text may appear in the
output of every boot. With --boots N the image is booted N times and the
lines containing SUBSTRING must differ between at least two boots (random
placement). --sign boots a copy signed with the firmware package's
test-only snakeoil key; --swtpm attaches a TPM 2.0 emulated by swtpm on
tpm-tis-device. --min-footprint boots a copy whose header image_size (the
raw path's footprint, which sizes the stub's reservation) is raised to at
least BYTES and to a whole number of 2 MiB, so that a 2 MiB-aligned
reservation at the top of free memory fills it to its end. --peek ADDR:COUNT
keeps the machine after its power-off and adds to the output the line
"[peek ADDR: XX XX ...]", COUNT bytes of guest memory read through QEMU's
monitor once the run has ended (so --expect can check them). The run ends at the --until text (default: the initramfs'
power-off after its marker), at QEMU's exit or at the timeout.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

FIRMWARE = {
    "plain": ("/usr/share/AAVMF/AAVMF_CODE.fd", "/usr/share/AAVMF/AAVMF_VARS.fd"),
    "snakeoil": ("/usr/share/AAVMF/AAVMF_CODE.snakeoil.fd",
                 "/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"),
}
MARKER = "initramfs: busybox /init reached"
SNAKEOIL = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil"


def sign(image, work):
    # The package's key is protected by the pass phrase its README gives.
    key = os.path.join(work, "snakeoil.key")
    subprocess.run(["openssl", "rsa", "-in", SNAKEOIL + ".key", "-passin", "pass:snakeoil",
                    "-out", key], check=True, capture_output=True)
    out = os.path.join(work, "bootimage.signed")
    subprocess.run(["sbsign", "--key", key, "--cert", SNAKEOIL + ".pem",
                    "--output", out, image], check=True, capture_output=True)
    return out


def raise_footprint(image, work, least):
    data = bytearray(open(image, "rb").read())
    stated = struct.unpack_from("<Q", data, 16)[0]
    two_mib = 0x200000
    struct.pack_into("<Q", data, 16, (max(stated, least) + two_mib - 1) // two_mib * two_mib)
    out = os.path.join(work, "bootimage.footprint")
    with open(out, "wb") as f:
        f.write(data)
    return out


def peek(monitor, request):
    """Reads guest physical memory through the monitor: request is ADDR:COUNT;
    returns the line "peek ADDR: XX XX ..." (bytes in hex)."""
    addr, count = request.split(":")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as m:
        m.connect(monitor)
        m.settimeout(5)
        m.sendall(f"xp /{int(count, 0)}xb {addr}\nquit\n".encode())
        reply = b""
        try:
            while True:
                chunk = m.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except socket.timeout:
            pass
    values = []
    for line in reply.decode("utf-8", "replace").splitlines():
        if ":" in line and line.strip()[:1].isdigit():
            values += [v[2:] for v in line.split(":", 1)[1].split() if v.startswith("0x")]
    return f"\n[peek {addr}: {' '.join(values)}]\n".encode()


def start_swtpm(work, index):
    state = os.path.join(work, f"tpm{index}")
    os.makedirs(state, exist_ok=True)
    sock = os.path.join(state, "sock")
    p = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                          "--ctrl", f"type=unixio,path={sock}", "--flags", "startup-clear"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    return p, ["-chardev", f"socket,id=chrtpm,path={sock}",
               "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]


def boot(args, work, index):
    code, vars_src = FIRMWARE[args.firmware]
    # pflash devices must be exactly 64 MiB; the firmware writes its
    # variables, so each boot gets a private copy.
    vars_copy = os.path.join(work, f"vars{index}.fd")
    shutil.copyfile(vars_src, vars_copy)
    monitor = os.path.join(work, f"monitor{index}")
    cmd = ["qemu-system-aarch64", "-M", args.machine, "-cpu", args.cpu, "-m", args.mem,
           "-nographic", "-no-reboot", "-serial", "stdio",
           "-monitor", f"unix:{monitor},server=on,wait=off" if args.peek else "none",
           "-boot", "menu=on,splash-time=0",
           "-drive", f"if=pflash,format=raw,readonly=on,file={code}",
           "-drive", f"if=pflash,format=raw,file={vars_copy}",
           "-kernel", args.boot_image]
    if args.peek:
        cmd += ["-no-shutdown"]   # the machine stays for the monitor after power-off
    if args.initrd:
        cmd += ["-initrd", args.initrd]
    if args.append is not None:
        cmd += ["-append", args.append]
    for a in args.qemu_arg:
        cmd += a.split()
    tpm = None
    if args.swtpm:
        tpm, tpm_args = start_swtpm(work, index)
        cmd += tpm_args
    out = bytearray()
    start = time.monotonic()
    with subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT) as p:
        os.set_blocking(p.stdout.fileno(), False)
        until = args.until.encode()
        while True:
            chunk = p.stdout.read()
            if chunk:
                out += chunk
            if until and until in out:
                time.sleep(0.5)
                break
            # The firmware's exception report ends the boot; nothing follows it.
            if b"Synchronous Exception at" in out:
                time.sleep(0.5)
                out += p.stdout.read() or b""
                break
            if p.poll() is not None:
                rest = p.stdout.read()
                if rest:
                    out += rest
                break
            if time.monotonic() - start > args.timeout:
                out += b"\n[uefi_boot: timeout]\n"
                break
            time.sleep(0.05)
        if args.peek and p.poll() is None:
            out += peek(monitor, args.peek)
        if p.poll() is None:
            p.kill()
            p.wait()
    if tpm:
        tpm.kill()
        tpm.wait()
    return out.decode("utf-8", "replace"), cmd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--initrd")
    ap.add_argument("--machine", default="virt")
    ap.add_argument("--cpu", default="cortex-a57")
    ap.add_argument("--mem", default="1024")
    ap.add_argument("--append")
    ap.add_argument("--qemu-arg", action="append", default=[])
    ap.add_argument("--firmware", default="plain", choices=sorted(FIRMWARE))
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--reject", action="append", default=[])
    ap.add_argument("--boots", type=int, default=1)
    ap.add_argument("--distinct-lines")
    ap.add_argument("--timeout", type=float, default=90)
    ap.add_argument("--until", default="")
    ap.add_argument("--sign", action="store_true")
    ap.add_argument("--swtpm", action="store_true")
    ap.add_argument("--min-footprint", type=lambda v: int(v, 0), default=0)
    ap.add_argument("--peek")
    args = ap.parse_args()
    if not args.until and MARKER in args.expect:
        args.until = "\ncommand line:"

    failures = []
    line_sets = []
    with tempfile.TemporaryDirectory() as work:
        args.boot_image = args.image
        if args.min_footprint:
            args.boot_image = raise_footprint(args.boot_image, work, args.min_footprint)
        if args.sign:
            args.boot_image = sign(args.boot_image, work)
        for i in range(args.boots):
            text, cmd = boot(args, work, i)
            missing = [e for e in args.expect if e not in text]
            present = [r for r in args.reject if r in text]
            if missing or present:
                failures.append((i, missing, present, text, cmd))
            if args.distinct_lines:
                line_sets.append(tuple(sorted(
                    l.split("]", 1)[-1].strip() for l in text.splitlines()
                    if args.distinct_lines in l)))
    for i, missing, present, text, cmd in failures:
        print(f"boot {i}: {' '.join(cmd)}")
        for m in missing:
            print(f"  missing: {m!r}")
        for p in present:
            print(f"  unexpected: {p!r}")
        print("---- output ----")
        print(text if len(text) <= 24000 else
              text[:8000] + "\n[...]\n" + text[-16000:])
        print("----------------")
    if args.distinct_lines:
        if any(not s for s in line_sets):
            print(f"some boot printed no line with {args.distinct_lines!r}")
            failures.append(None)
        elif len(set(line_sets)) < 2:
            print(f"all {args.boots} boots gave the same lines with {args.distinct_lines!r}:")
            for l in line_sets[0]:
                print("  " + l)
            failures.append(None)
        else:
            print(f"{len(set(line_sets))} different placements in {args.boots} boots")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
