// The edits of the kernel's device tree, behind plain types: this is the
// one place of the stub that talks to libfdt (whose environment brings the
// C library's string declarations, which the image's own string header
// cannot share a unit with).
#pragma once

#include <stdint.h>

enum kfdt_result : uint32_t {
	kfdt_ok = 0,
	kfdt_bad_header = 1, // the firmware's tree has no usable header
	kfdt_truncated = 2,  // the firmware's tree is larger than its given size
	kfdt_failed = 3,     // a libfdt call failed
};

// fdt_check_header of tree: 0 when usable.
int kfdt_check_header(const void *tree);
uint32_t kfdt_totalsize(const void *tree);

// Builds the kernel's tree in buf: a writable copy of fw (fw_size 0: not
// given) or, without fw, an empty tree with 2 address and size cells on its
// root; then no memory reservations, and "/chosen" with "bootargs" (when
// cmdline is not empty; cmdline_bytes with the NUL), the initial RAM disk
// (when initrd_size is not 0), the system table, the Secure Boot state and
// full-length placeholders for the four memory-map properties.
kfdt_result kfdt_build(void *buf, uint32_t buf_bytes, const void *fw, uint64_t fw_size,
                       const char *cmdline, uint32_t cmdline_bytes, uint64_t initrd_addr,
                       uint64_t initrd_size, uint64_t system_table, uint32_t secure_boot);

// "kaslr-seed" in "/chosen" from 8 bytes as they are. True on success.
bool kfdt_set_kaslr_seed(void *tree, const uint8_t seed[8]);

void kfdt_pack(void *tree);

// Writes the final map's address and geometry over the placeholders in
// place (the tree's size does not change). True on success.
bool kfdt_write_mmap(void *tree, uint64_t map, uint32_t map_bytes, uint32_t desc_size,
                     uint32_t desc_ver);
