#!/usr/bin/env python3
"""The image build's relocation check must refuse an image whose
initialised data holds a pointer (the image is never relocated) and accept
one whose only absolute addresses lie in the file header, the reloc_table
and the got. Links two small arm64 programs with the image's section names
and runs the check on each.

usage: relocs_check_test.py CHECK_RELOCS.py
"""
import os
import subprocess
import sys
import tempfile

LAYOUT = r"""
	.section .head.header, "a"
	.globl image_header
image_header:
	.quad text_start		// absolute, allowed: the header
	.section .text, "ax"
	.globl text_start, _start
text_start:
_start:
	adrp x0, table
	add x0, x0, :lo12:table
	adrp x1, :got:some_data
	ldr x1, [x1, :got_lo12:some_data]
	ret
	.section .head.words, "aw"
	.globl reloc_table, reloc_table_end
reloc_table:
	.quad reloc_table		// absolute, allowed: the table
reloc_table_end:
	.data
	.globl some_data
some_data:
	.quad 7
"""

CASES = {
    # name: (extra source, check must pass)
    "clean": ("\t.data\ntable:\n\t.quad 1\n", True),
    "pointer table in data": ("\t.data\ntable:\n\t.quad some_data\n", False),
    "pointer table in read-only data": ("\t.section .rodata\ntable:\n\t.quad _start\n", False),
    "32-bit address in data": ("\t.data\ntable:\n\t.long some_data\n", False),
}

SCRIPT = """SECTIONS {
  .head 0 : { *(.head.header) }
  .text 0x10000 : { *(.text) *(.head.words) *(.rodata) }
  .data ALIGN(0x1000) : { got_start = .; *(.got) *(.got.plt) got_end = .; *(.data) }
}
"""


def main():
    check = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        ld = os.path.join(tmp, "t.ld")
        open(ld, "w").write(SCRIPT)
        for name, (extra, want_ok) in CASES.items():
            src = os.path.join(tmp, "t.S")
            elf = os.path.join(tmp, "t.elf")
            open(src, "w").write(LAYOUT + extra)
            subprocess.run(["aarch64-linux-gnu-gcc", "-nostdlib", "-static", "-no-pie",
                            "-Wl,--emit-relocs", "-Wl,--no-warn-rwx-segments", "-Wl,--build-id=none", "-Wl,-T," + ld,
                            src, "-o", elf], check=True)
            r = subprocess.run([sys.executable, check, "aarch64-linux-gnu-readelf", elf],
                               capture_output=True, text=True)
            ok = r.returncode == 0
            if ok != want_ok:
                failures += 1
                print(f"FAIL {name}: check {'passed' if ok else 'refused'}:\n{r.stderr}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
