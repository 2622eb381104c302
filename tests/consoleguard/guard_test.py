#!/usr/bin/env python3
"""Runs the real consoleguard with a console of the test's choosing.

The program's console path is fixed, so every run happens in a private mount
namespace (unshare -m) in which a pseudo-terminal's slave, a regular file or
an empty /dev is mounted over "/dev/console"; nothing outside the namespace
changes. strace, where asked for, records the program's console calls so the
order of its requests can be checked. Every wait is bounded and the program's
process group is killed on every path.

usage: guard_test.py CASE BINARY [EMULATOR...]
cases: ixon_set, ixon_clear, open_fails, not_a_tty, start_check, xoff_blocked
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

SKIP = 77
WAIT = 10.0  # upper bound of every wait, seconds

GET_FAIL = "Cannot get the attribution of the terminal: Inappropriate ioctl for device\n"


class Guard:
    """consoleguard in its own session and mount namespace."""

    def __init__(self, binary, emulator, mount, strace=False):
        self.dir = tempfile.TemporaryDirectory(prefix="consoleguard-")
        self.err_path = os.path.join(self.dir.name, "stderr")
        self.log_path = os.path.join(self.dir.name, "strace") if strace else None
        prog = list(emulator) + [binary]
        if strace:
            prog = ["strace", "-f", "-o", self.log_path,
                    "-e", "trace=openat,ioctl,clock_nanosleep,nanosleep"] + prog
        script = mount + ' && exec "$@"'
        cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"] + prog
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.err, start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(timeout=WAIT)
        self.err.close()

    def stderr(self):
        with open(self.err_path, "r", errors="replace") as f:
            return f.read()

    def calls(self):
        """The console calls strace saw, in order, as short names."""
        if not self.log_path or not os.path.exists(self.log_path):
            return []
        out = []
        with open(self.log_path, "r", errors="replace") as f:
            lines = f.readlines()
        # Only the thread that opened the console counts (qemu-user has
        # threads of its own).
        opener = [l.split(" ", 1)[0] for l in lines if '"/dev/console"' in l]
        for line in lines:
            if not opener or line.split(" ", 1)[0] != opener[0]:
                continue
            if '"/dev/console"' in line:
                m = re.search(r'"/dev/console", ([A-Z_|]+)', line)
                out.append("open " + (m.group(1) if m else "?"))
            elif "TCXONC" in line:
                m = re.search(r"TCXONC, (\w+)", line)
                out.append("xonc " + (m.group(1) if m else "?"))
            elif re.search(r"\bTCGETS\b", line):
                out.append("get")
            elif re.search(r"\bTCSETS[FW]?\b", line):
                m = re.search(r"\b(TCSETS[FW]?)\b", line)
                out.append("set " + m.group(1))
            elif "nanosleep(" in line and "resumed" not in line:
                out.append("sleep")
        return out


def wait_for(cond, what):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def pty_with(iflag_extra, ixon):
    """A pseudo-terminal whose settings differ from the defaults in many
    fields, so that a change to any but IXON shows."""
    master, slave = os.openpty()
    a = termios.tcgetattr(slave)
    a[0] = termios.ICRNL | termios.IXOFF | termios.IMAXBEL | termios.BRKINT | iflag_extra
    if ixon:
        a[0] |= termios.IXON
    a[1] = termios.OPOST | termios.ONLCR
    a[2] = termios.B9600 | termios.CS7 | termios.CREAD | termios.PARENB
    a[3] = termios.ISIG | termios.ICANON | termios.ECHO
    a[4] = a[5] = termios.B9600
    a[6][termios.VSTOP] = b"\x10"
    a[6][termios.VSTART] = b"\x11"
    a[6][termios.VINTR] = b"\x07"
    termios.tcsetattr(slave, termios.TCSANOW, a)
    return master, slave, termios.tcgetattr(slave)


def without_ixon(attrs):
    a = [list(x) if isinstance(x, list) else x for x in attrs]
    a[0] &= ~termios.IXON
    return a


def output_runs(master, slave):
    """Output written to the console comes out at the other end."""
    os.write(slave, b"ping\n")
    r, _, _ = select.select([master], [], [], 2.0)
    return bool(r) and b"ping" in os.read(master, 100)


def bind(path):
    return 'mount --bind "%s" /dev/console' % path


def case_ixon_set(binary, emulator):
    master, slave, before = pty_with(termios.INPCK, ixon=True)
    g = Guard(binary, emulator, bind(os.ttyname(slave)), strace=True)
    try:
        wait_for(lambda: "xonc TCOON" in g.calls(), "the first pass's restart")
        first = g.calls()
        check(first[0] == "open O_RDWR", "console opened read-write only: %s" % first[:1])
        i = first.index("get")
        check("sleep" not in first[:i], "a pause before the first check: %s" % first)
        # (glibc's tcsetattr reads the settings around its write too, so
        # only the requests that change something are compared.)
        requests = [c for c in first if c.startswith(("set", "xonc"))]
        check(requests == ["set TCSETS", "xonc TCOOFF", "xonc TCOON"] and
              first.index("set TCSETS") > i, "first pass: %s" % first)
        check(termios.tcgetattr(slave) == without_ixon(before),
              "only IXON cleared: %s vs %s" % (termios.tcgetattr(slave), before))
        check(output_runs(master, slave), "output running after the pass")

        # Another program sets IXON again while the guard runs.
        termios.tcsetattr(slave, termios.TCSANOW, before)
        wait_for(lambda: g.calls().count("xonc TCOON") == 2, "the restart of a later pass")
        calls = g.calls()
        requests = [c for c in calls if c.startswith(("set", "xonc"))]
        check(requests == ["set TCSETS", "xonc TCOOFF", "xonc TCOON"] * 2,
              "one write, suspend and restart per change: %s" % requests)
        later = calls[calls.index("xonc TCOON") + 1:]
        check(later and later[0] == "sleep", "the later pass comes after the pause: %s" % calls)
        check(termios.tcgetattr(slave) == without_ixon(before), "only IXON cleared again")
        check(output_runs(master, slave), "output running after the later pass")
        check(g.proc.poll() is None, "the guard keeps running")
        check(g.stderr() == "", "no diagnostics: %r" % g.stderr())
    finally:
        g.stop()


def case_ixon_clear(binary, emulator):
    master, slave, before = pty_with(0, ixon=False)
    g = Guard(binary, emulator, bind(os.ttyname(slave)), strace=True)
    try:
        wait_for(lambda: g.calls().count("get") >= 2, "two passes")
        calls = g.calls()
        check(not any(c.startswith(("set", "xonc")) for c in calls),
              "nothing written, no flow-control request: %s" % calls)
        a, b = [i for i, c in enumerate(calls) if c == "get"][:2]
        check("sleep" not in calls[:a] and "sleep" in calls[a:b],
              "first check at once, then a pause: %s" % calls)
        check(termios.tcgetattr(slave) == before, "settings unchanged")
        check(g.stderr() == "", "no diagnostics: %r" % g.stderr())
    finally:
        g.stop()


def case_start_check(binary, emulator):
    """Without strace (e.g. under qemu-user): IXON set before the start is
    cleared by the first pass, long before a 2-second pause could end, and
    nothing else changes."""
    master, slave, before = pty_with(termios.INPCK, ixon=True)
    g = Guard(binary, emulator, bind(os.ttyname(slave)))
    try:
        wait_for(lambda: termios.tcgetattr(slave)[0] & termios.IXON == 0, "IXON cleared")
        check(termios.tcgetattr(slave) == without_ixon(before), "only IXON cleared")
        check(output_runs(master, slave), "output running")
        check(g.proc.poll() is None, "the guard keeps running")
        check(g.stderr() == "", "no diagnostics: %r" % g.stderr())
    finally:
        g.stop()


def case_xoff_blocked(binary, emulator):
    """The state the guard exists to clear: the terminal received XOFF and a
    writer is blocked behind it. One pass of the guard releases the writer;
    the guard itself must not wait for output that cannot drain."""
    master, slave, before = pty_with(termios.INPCK, ixon=True)
    tty = os.ttyname(slave)
    os.write(master, before[6][termios.VSTOP])  # XOFF from the far end
    writer = subprocess.Popen(["sh", "-c", 'printf released > "$1"', "sh", tty],
                              stdin=subprocess.DEVNULL, start_new_session=True)
    g = None
    try:
        time.sleep(1.0)
        check(writer.poll() is None, "the writer is held by XOFF before the guard runs")
        r, _, _ = select.select([master], [], [], 0)
        check(not r, "no output passes XOFF")
        g = Guard(binary, emulator, bind(tty))
        try:
            writer.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the writer is still blocked %gs after the guard started" % WAIT)
        check(writer.returncode == 0, "writer status %s" % writer.returncode)
        got = b""
        end = time.monotonic() + WAIT
        while b"released" not in got and time.monotonic() < end:
            r, _, _ = select.select([master], [], [], 0.5)
            if r:
                got += os.read(master, 100)
        check(b"released" in got, "the writer's text came out: %r" % got)
        check(termios.tcgetattr(slave) == without_ixon(before), "only IXON cleared")
        check(output_runs(master, slave), "output running after the pass")
        check(g.proc.poll() is None, "the guard keeps running")
        check(g.stderr() == "", "no diagnostics: %r" % g.stderr())
    finally:
        if writer.poll() is None:
            os.killpg(writer.pid, signal.SIGKILL)
            writer.wait(timeout=WAIT)
        if g is not None:
            g.stop()


def case_open_fails(binary, emulator):
    # An empty /dev inside the namespace: no console at all.
    g = Guard(binary, emulator, "mount -t tmpfs none /dev")
    try:
        rc = g.proc.wait(timeout=WAIT)
        check(rc == 1, "exit status %s" % rc)
        check(g.stderr() == "/dev/console: No such file or directory\n",
              "diagnostic %r" % g.stderr())
        check(g.proc.stdout.read() == b"", "nothing on standard output")
    finally:
        g.stop()


def case_not_a_tty(binary, emulator):
    with tempfile.NamedTemporaryFile(prefix="console-") as plain:
        g = Guard(binary, emulator, bind(plain.name))
        try:
            wait_for(lambda: g.stderr().count("\n") >= 2, "two passes' diagnostics")
            err = g.stderr()
            check(err == GET_FAIL * 2, "one diagnostic per pass: %r" % err)
            check(g.proc.poll() is None, "the guard keeps running")
            check(os.path.getsize(plain.name) == 0, "nothing written to the file")
        finally:
            g.stop()


CASES = {
    "ixon_set": case_ixon_set,
    "ixon_clear": case_ixon_clear,
    "start_check": case_start_check,
    "open_fails": case_open_fails,
    "not_a_tty": case_not_a_tty,
    "xoff_blocked": case_xoff_blocked,
}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("skipped: needs root for a private mount namespace", file=sys.stderr)
        return SKIP
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        print("skipped: no private mount namespace here: %s" % probe.stderr.decode().strip(),
              file=sys.stderr)
        return SKIP
    if sys.argv[1] in ("ixon_set", "ixon_clear"):
        probe = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: strace cannot trace here: %s" % probe.stderr.decode().strip(),
                  file=sys.stderr)
            return SKIP
    binary = sys.argv[2]
    if not os.path.exists(binary):
        print("missing program " + binary, file=sys.stderr)
        return 1
    try:
        CASES[sys.argv[1]](binary, sys.argv[3:])
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
