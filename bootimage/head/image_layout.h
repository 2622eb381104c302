// Link-layout symbols of bootimage (defined by image.ld.S and the head code).
// Used as addresses: in the running image each one yields its runtime place,
// since every image object reaches symbols relative to the program counter.
#pragma once
#include <stdint.h>

#include "layout.h"

extern "C" {
extern char image_header[]; // first byte of the file
extern char text_start[];   // 0x10000: start of the text section
extern char boot_entry[];   // 0x10004: the raw entry
extern char got_start[];    // the got, inside the data section
extern char got_end[];
extern char data_start[];     // the PE ".data" section
extern char image_file_end[]; // end of the file = bss_start = copy_end
extern char bss_start[];
extern char bss_end[];
extern char image_mem_end[];                   // = bss_end
extern char stack_top[];                       // the raw path's stack grows down from here
extern const uint8_t compressed_payload[];     // XZ stream of the kernel
extern const uint8_t compressed_payload_end[]; // just behind payload_size
extern const uint8_t payload_size[];           // u32 LE, any alignment
// The memory the kernel takes at kernel_dest: its own image_size, BSS
// included (written into the image by the build's last step).
extern const uint64_t kernel_image_size;

// Code-area words of the head (inside the moved text).
extern uint64_t saved_fdt_addr;
extern uint64_t boot_mode;
extern uint64_t saved_boot_args[4];
}

// Entry levels recorded in boot_mode.
inline constexpr uint64_t boot_mode_el1 = BOOT_MODE_EL1;
inline constexpr uint64_t boot_mode_el2 = BOOT_MODE_EL2;
