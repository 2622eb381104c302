#!/usr/bin/env python3
"""scripts/demo.sh stopped by a signal: Ctrl+C (SIGINT to its process
group) or SIGTERM to the script alone, at points of both boots, stops the
script and its QEMU at once with a non-zero status; no temporary file stays
after any way it ends, the normal end included.

The script runs in a session of its own, as from a terminal, with a TMPDIR of
the test's own, on the build's image (a checkout of its own whose build/ is
the build under test).

usage: demo_signal_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# name, what the console shows when the signal is sent, the signal, sent to
# the process group (Ctrl+C) or to the script alone, and what must never
# follow the signal on the console.
POWERED_OFF = b"demo: the machine powered off"
UEFI_START = b"as a UEFI application"
CASES = [
    ("raw_wrapper_ctrl_c", b"Uncompressing", signal.SIGINT, True, [POWERED_OFF, UEFI_START]),
    ("raw_kernel_ctrl_c", b"Booting Linux on physical CPU", signal.SIGINT, True,
     [POWERED_OFF, UEFI_START]),
    ("uefi_start_ctrl_c", UEFI_START, signal.SIGINT, True, [POWERED_OFF]),
    ("uefi_firmware_ctrl_c", b"UEFI firmware (version", signal.SIGINT, True, [POWERED_OFF]),
    ("uefi_stub_ctrl_c", b"EFI stub: Booting", signal.SIGINT, True, [POWERED_OFF]),
    ("uefi_start_sigterm", UEFI_START, signal.SIGTERM, False, [POWERED_OFF]),
    ("uefi_firmware_sigterm", b"UEFI firmware (version", signal.SIGTERM, False, [POWERED_OFF]),
    ("raw_wrapper_sigterm", b"Uncompressing", signal.SIGTERM, False, [POWERED_OFF, UEFI_START]),
]
GREETING = b"initramfs: busybox /init reached"


def session_left(sid):
    """Processes of the session still alive (zombies count as ended)."""
    left = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        state, session = fields[0], int(fields[3])
        if session == sid and state != "Z":
            left.append(stat[:stat.rindex(")") + 1])
    return left


def start(checkout, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    return subprocess.Popen([os.path.join(checkout, "scripts", "demo.sh")], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)


def read_until(p, mark):
    seen = b""
    while mark not in seen:
        chunk = p.stdout.read1(65536)
        if not chunk:
            break
        seen += chunk
    return seen


def main():
    src, build = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    fails = []
    try:
        checkout = os.path.join(work, "checkout")
        os.makedirs(os.path.join(checkout, "scripts"))
        shutil.copy(os.path.join(src, "scripts", "demo.sh"), os.path.join(checkout, "scripts"))
        os.symlink(os.path.abspath(build), os.path.join(checkout, "build"))
        for name, mark, sig, group, never in CASES:
            tmp = os.path.join(work, "tmp." + name)
            os.mkdir(tmp)
            p = start(checkout, tmp)
            before = read_until(p, mark)
            if mark not in before:
                p.wait()
                fails.append(f"{name}: the console never showed {mark!r}")
                continue
            if group:
                os.killpg(p.pid, sig)
            else:
                os.kill(p.pid, sig)
            after = p.stdout.read()
            rc = p.wait()
            left = session_left(p.pid)
            if rc == 0:
                fails.append(f"{name}: status 0")
            for text in never:
                if text in after:
                    fails.append(f"{name}: went on after the signal to {text!r}")
            if left:
                fails.append(f"{name}: still running after the script ended: {left}")
                for line in left:
                    os.kill(int(line.split()[0]), signal.SIGKILL)
            if os.listdir(tmp):
                fails.append(f"{name}: left in TMPDIR: {os.listdir(tmp)}")
            print(f"{name}: status {rc}, {len(after)} bytes after the signal")

        # The normal end: both boots reach the initramfs, status 0, nothing left.
        tmp = os.path.join(work, "tmp.normal")
        os.mkdir(tmp)
        p = start(checkout, tmp)
        out = p.stdout.read()
        rc = p.wait()
        if rc != 0:
            fails.append(f"normal: status {rc}")
        if out.count(GREETING) != 2 or out.count(POWERED_OFF) != 2:
            fails.append("normal: the two boots did not both reach the initramfs and power off")
        if os.listdir(tmp):
            fails.append(f"normal: left in TMPDIR: {os.listdir(tmp)}")
        if session_left(p.pid):
            fails.append("normal: processes left")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in fails:
        print("FAIL", f)
    if not fails:
        print("all cases pass")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
