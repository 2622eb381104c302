#!/usr/bin/env python3
"""Reads a built bootimage back and checks its header, PE32+ header and
layout field by field, then cross-checks the PE view with objdump -p and
sbverify --list.

usage: image_structure.py IMAGE IMAGE.elf KERNEL NM OBJDUMP

KERNEL is the uncompressed kernel Image the bootimage carries: payload_size
must be its size.
"""
import pathlib
import re
import struct
import subprocess
import sys

failures = []
LAYOUT_H = pathlib.Path(__file__).resolve().parents[2] / "bootimage" / "head" / "layout.h"


def layout_constants(path=LAYOUT_H):
    """The LAYOUT_* defines of the image's layout header, evaluated."""
    values = {}
    for name, expr in re.findall(r"^#define\s+(LAYOUT_\w+)\s+([^/\n]+)", path.read_text(), re.M):
        values[name] = eval(expr, {"__builtins__": {}}, values)
    return values


L = layout_constants()


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16)
    return syms


def main():
    image_path, elf, kernel, nm, objdump = sys.argv[1:6]
    img = open(image_path, "rb").read()
    kernel_size = len(open(kernel, "rb").read())
    s = symbols(nm, elf)

    # arm64 Image header
    check("code0", img[0:4], b"\x4d\x5a\x00\x91")
    check("code1 (branch to 0x10004)", u32(img, 4), 0x14004000)
    for off, name in ((8, "text_offset"), (24, "flags"),
                      (32, "res2"), (40, "res3"), (48, "res4")):
        check(name, u64(img, off), 0)
    check("magic", img[56:60], b"ARM\x64")
    check("res5", u32(img, 60), 0x40)

    # Layout symbols the PE fields follow from
    text = s["text_start"]
    data = s["data_start"]
    file_end = s["image_file_end"]
    stack_top = s["stack_top"]
    check("text_start", text, 0x10000)
    check("boot_entry", s["boot_entry"], 0x10004)
    image_size = (stack_top + 0xFFFF) & ~0xFFFF

    # PE32+ header
    check("signature", img[0x40:0x44], b"PE\0\0")
    check("Machine", u16(img, 0x44), 0xAA64)
    check("NumberOfSections", u16(img, 0x46), 2)
    check("time stamp, symbols", struct.unpack_from("<3I", img, 0x48), (0, 0, 0))
    check("SizeOfOptionalHeader", u16(img, 0x54), 0xA0)
    check("Characteristics", u16(img, 0x56), 0x206)
    check("Magic", u16(img, 0x58), 0x20B)
    check("linker version", (img[0x5A], img[0x5B]), (2, 0x14))
    check("SizeOfCode", u32(img, 0x5C), data - text)
    check("SizeOfInitializedData", u32(img, 0x60), image_size - data)
    check("SizeOfUninitializedData", u32(img, 0x64), 0)
    check("AddressOfEntryPoint", u32(img, 0x68), s["uefi_image_entry"])
    check("BaseOfCode", u32(img, 0x6C), 0x10000)
    check("ImageBase", u64(img, 0x70), 0)
    check("SectionAlignment", u32(img, 0x78), 0x10000)
    check("FileAlignment", u32(img, 0x7C), 0x200)
    check("versions", struct.unpack_from("<6H", img, 0x80), (0, 0, 1, 0, 0, 0))
    check("Win32VersionValue", u32(img, 0x8C), 0)
    check("SizeOfImage", u32(img, 0x90), image_size)
    check("SizeOfHeaders", u32(img, 0x94), 0x10000)
    check("CheckSum", u32(img, 0x98), 0)
    check("Subsystem", u16(img, 0x9C), 10)
    check("DllCharacteristics", u16(img, 0x9E), 0)
    check("reserve/commit", struct.unpack_from("<4Q", img, 0xA0), (0, 0, 0, 0))
    check("LoaderFlags", u32(img, 0xC0), 0)
    check("NumberOfRvaAndSizes", u32(img, 0xC4), 6)
    check("data directories", struct.unpack_from("<12I", img, 0xC8), (0,) * 12)
    check(".text name", img[0xF8:0x100], b".text\0\0\0")
    check(".text", struct.unpack_from("<4I", img, 0x100), (data - text, 0x10000, data - text, 0x10000))
    check(".text relocs/lines", struct.unpack_from("<2I2H", img, 0x110), (0, 0, 0, 0))
    check(".text Characteristics", u32(img, 0x11C), 0x60000020)
    check(".data name", img[0x120:0x128], b".data\0\0\0")
    check(".data", struct.unpack_from("<4I", img, 0x128), (image_size - data, data, file_end - data, data))
    check(".data relocs/lines", struct.unpack_from("<2I2H", img, 0x138), (0, 0, 0, 0))
    check(".data Characteristics", u32(img, 0x144), 0xC0000040)
    fill = set(struct.unpack_from("<%dI" % ((0x10000 - 0x148) // 4), img, 0x148))
    check("no-op fill 0x148..0x10000", fill, {0xD503201F})

    # Layout relations
    check("file size == image_file_end", len(img), file_end)
    check("copy_end == bss_start == image_file_end", (s["copy_end"], s["bss_start"]), (file_end, file_end))
    check("image_mem_end == bss_end", s["image_mem_end"], s["bss_end"])
    check("BSS 16-byte aligned start", s["bss_start"] % 16, 0)
    check("stack_top above bss_end", stack_top > s["bss_end"], True)
    check("stack_top page aligned", stack_top % 0x1000, 0)
    check("data section page aligned", data % 0x1000, 0)
    check("FileAlignment of the file-backed data", (file_end - data) % 0x200, 0)
    check("got inside the data section", data <= s["got_start"] <= s["got_end"] <= file_end, True)
    payload = s["compressed_payload"]
    check("payload_size directly follows the stream", s["payload_size"], s["compressed_payload_end"] - 4)
    check("payload in the text section", text < payload < s["compressed_payload_end"] <= data, True)
    check("XZ magic at compressed_payload", img[payload:payload + 6], b"\xfd7zXZ\x00")
    check("XZ footer magic before payload_size", img[s["payload_size"] - 2:s["payload_size"]], b"YZ")
    check("payload_size", u32(img, s["payload_size"]), kernel_size)

    # The kernel's memory at kernel_dest: its header's image_size (BSS
    # included), never less than the file.
    kernel_head = open(kernel, "rb").read(64)
    kernel_mem = kernel_size
    if kernel_head[56:60] == b"ARM\x64":
        kernel_mem = max(kernel_mem, u64(kernel_head, 16))
    check("kernel_image_size", u64(img, s["kernel_image_size"]), kernel_mem)
    # image_size: the most any 4 KiB-aligned load address needs from the
    # image's first byte, over one 2 MiB period of load addresses: the
    # loaded image to its stack_top, the kernel's memory at kernel_dest,
    # the copy (first 4 KiB line above the decoded kernel) with its BSS,
    # stack and heap, and the six page tables 3 MiB above the copy end
    # (128 KiB aligned).
    page = L["LAYOUT_PAGE_SIZE"]
    align = L["LAYOUT_KERNEL_ALIGN"]
    copy_len = (s["copy_end"] - text + page - 1) & ~(page - 1)
    need = 0
    for load in range(0x40000000, 0x40000000 + align, page):
        dest = ((load + L["LAYOUT_RAW_ENTRY"]) & ~(align - 1)) + align
        base = (dest + kernel_size + page) & ~(page - 1)
        copy_end = base + copy_len
        heap_end = base + stack_top - text + L["LAYOUT_HEAP_SIZE"]
        tables_end = (((copy_end + L["LAYOUT_TABLES_GAP"]) & ~(L["LAYOUT_TABLES_ALIGN"] - 1))
                      + L["LAYOUT_TABLE_COUNT"] * page)
        need = max(need, max(load + stack_top, dest + kernel_mem, heap_end, tables_end) - load)
    check("image_size", u64(img, 16), need)
    check("code-area words in reach of the head", s["reloc_table"] - text < L["LAYOUT_WORDS_REACH"], True)
    words_lo, words_hi = s["head_words_start"], s["head_words_end"]
    for w in ("saved_fdt_addr", "boot_mode", "saved_boot_args", "reloc_table", "console_base",
              "console_builtin_off"):
        check(f"{w} among the code-area words", words_lo <= s[w] < words_hi, True)
    # The head invalidates the boot arguments' lines as one run from
    # saved_fdt_addr to the end of saved_boot_args.
    check("saved_fdt_addr, boot_mode, saved_boot_args in a row",
          (s["boot_mode"] - s["saved_fdt_addr"], s["saved_boot_args"] - s["boot_mode"]), (8, 8))
    check("console_base built-in value", u64(img, s["console_base"]), 0x80300000)
    check("console_builtin_off in the file", u64(img, s["console_builtin_off"]), 0)
    rt = struct.unpack_from("<8Q", img, s["reloc_table"])
    check("reloc_table", rt, (s["reloc_table"], s["bss_start"], s["bss_end"], s["copy_end"],
                              s["payload_size"], s["got_start"], s["got_end"], stack_top))
    mmu = struct.unpack_from("<3Q2I", img, s["mmu_t0sz"])
    check("MMU constants", mmu, (16, 0x00000030B5103510, 0x000C0400BB4400FF, 0xFCFFFFFF, 0x34D5D91D))
    check("EL2 vectors 2 KiB aligned", s["el2_stub_vectors"] % 2048, 0)

    # The PE reading of other tools
    od = subprocess.run([objdump, "-p", image_path], capture_output=True, text=True)
    check("objdump -p exit", od.returncode, 0)
    want = {
        "file format": "pei-aarch64-little",
        "Magic": "020b",
        "SizeOfCode": "%016x" % (data - text),
        "AddressOfEntryPoint": "%016x" % s["uefi_image_entry"],
        "SizeOfImage": "%08x" % image_size,
        "SizeOfHeaders": "00010000",
        "Subsystem": "0000000a",
    }
    for key, val in want.items():
        check(f"objdump -p {key}", any(key in line and val in line for line in od.stdout.splitlines()), True)
    sb = subprocess.run(["sbverify", "--list", image_path], capture_output=True, text=True)
    check("sbverify --list exit", sb.returncode, 0)
    check("sbverify --list", "No signature table present" in sb.stdout + sb.stderr, True)

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
