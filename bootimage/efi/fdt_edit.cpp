// libfdt calls for the kernel's device tree.
#include "efi/fdt_edit.h"

#include <libfdt.h>

namespace {

int set_u64(void *fdt, int node, const char *name, uint64_t v)
{
	fdt64_t be = cpu_to_fdt64(v);
	return fdt_setprop(fdt, node, name, &be, sizeof be);
}

int set_u32(void *fdt, int node, const char *name, uint32_t v)
{
	fdt32_t be = cpu_to_fdt32(v);
	return fdt_setprop(fdt, node, name, &be, sizeof be);
}

int inplace_u64(void *fdt, int node, const char *name, uint64_t v)
{
	fdt64_t be = cpu_to_fdt64(v);
	return fdt_setprop_inplace(fdt, node, name, &be, sizeof be);
}

int inplace_u32(void *fdt, int node, const char *name, uint32_t v)
{
	fdt32_t be = cpu_to_fdt32(v);
	return fdt_setprop_inplace(fdt, node, name, &be, sizeof be);
}

// [a, a + na) and [b, b + nb) share a byte.
bool overlap(uint64_t a, uint64_t na, uint64_t b, uint64_t nb)
{
	return na != 0 && nb != 0 && a < b + nb && b < a + na;
}

// The firmware's tree comes from outside: beyond what libfdt checks in the
// header, its three blocks must lie inside it without overlapping, and its
// reservation list must end before the next block, or copying it into the
// kernel's buffer could move bytes outside either. Trees of version 16 (the
// oldest that libfdt copies) have no structure size in their header: libfdt
// finds the block's end by walking it, within the tree, so only its start
// is checked here.
bool layout_sound(const void *tree)
{
	uint64_t total = fdt_totalsize(tree);
	if (fdt_version(tree) < 16)
		return false;
	uint64_t rsv = fdt_off_mem_rsvmap(tree);
	uint64_t st = fdt_off_dt_struct(tree);
	uint64_t st_n = fdt_version(tree) >= 17 ? fdt_size_dt_struct(tree) : 0;
	uint64_t str = fdt_off_dt_strings(tree), str_n = fdt_size_dt_strings(tree);
	if (rsv % 8 != 0 || st % 4 != 0 || rsv < sizeof(struct fdt_header) ||
	    st < sizeof(struct fdt_header) || str < sizeof(struct fdt_header))
		return false;
	if (st + st_n > total || str + str_n > total || rsv >= total)
		return false;
	// The reservation list: 16-byte entries up to one of size 0.
	const uint8_t *base = static_cast<const uint8_t *>(tree);
	uint64_t end = rsv;
	for (;;) {
		if (end + 16 > total)
			return false;
		const auto *e = reinterpret_cast<const fdt_reserve_entry *>(base + end);
		end += 16;
		if (fdt64_ld(&e->size) == 0)
			break;
	}
	return !overlap(rsv, end - rsv, st, st_n) && !overlap(rsv, end - rsv, str, str_n) &&
	       !overlap(st, st_n, str, str_n);
}

} // namespace

int kfdt_check_header(const void *tree)
{
	int err = fdt_check_header(tree);
	if (err != 0)
		return err;
	return layout_sound(tree) ? 0 : -FDT_ERR_BADLAYOUT;
}

uint32_t kfdt_totalsize(const void *tree) { return fdt_totalsize(tree); }

kfdt_result kfdt_build(void *buf, uint32_t buf_bytes, const void *fw, uint64_t fw_size,
                       const char *cmdline, uint32_t cmdline_bytes, uint64_t initrd_addr,
                       uint64_t initrd_size, uint64_t system_table, uint32_t secure_boot)
{
	if (fw) {
		if (fdt_check_header(fw) != 0)
			return kfdt_bad_header;
		if (fw_size != 0 && fw_size < fdt_totalsize(fw))
			return kfdt_truncated;
		if (!layout_sound(fw))
			return kfdt_bad_header;
		if (fdt_open_into(fw, buf, int(buf_bytes)) != 0)
			return kfdt_failed;
	} else {
		if (fdt_create_empty_tree(buf, int(buf_bytes)) != 0)
			return kfdt_failed;
		int root = fdt_path_offset(buf, "/");
		set_u32(buf, root, "#address-cells", 2);
		set_u32(buf, root, "#size-cells", 2);
	}

	// The kernel learns reserved memory from the UEFI memory map.
	for (int i = fdt_num_mem_rsv(buf) - 1; i >= 0; --i)
		fdt_del_mem_rsv(buf, i);

	int chosen = fdt_subnode_offset(buf, 0, "chosen");
	if (chosen < 0)
		chosen = fdt_add_subnode(buf, 0, "chosen");
	if (chosen < 0)
		return kfdt_failed;

	if (cmdline && cmdline_bytes > 1 &&
	    fdt_setprop(buf, chosen, "bootargs", cmdline, int(cmdline_bytes)) != 0)
		return kfdt_failed;
	if (initrd_size != 0 &&
	    (set_u64(buf, chosen, "linux,initrd-start", initrd_addr) != 0 ||
	     set_u64(buf, chosen, "linux,initrd-end", initrd_addr + initrd_size) != 0))
		return kfdt_failed;

	// Full-length placeholders: the final values are written in place at a
	// moment when the tree may not change size.
	chosen = fdt_subnode_offset(buf, 0, "chosen");
	if (set_u64(buf, chosen, "linux,uefi-system-table", system_table) != 0 ||
	    set_u64(buf, chosen, "linux,uefi-mmap-start", ~0ull) != 0 ||
	    set_u32(buf, chosen, "linux,uefi-mmap-size", 0xffffffffu) != 0 ||
	    set_u32(buf, chosen, "linux,uefi-mmap-desc-size", 0xffffffffu) != 0 ||
	    set_u32(buf, chosen, "linux,uefi-mmap-desc-ver", 0xffffffffu) != 0)
		return kfdt_failed;
	// The distribution's kernels take the EFI parameters from the tree only
	// when this one is there as well.
	if (set_u32(buf, chosen, "linux,uefi-secure-boot", secure_boot) != 0)
		return kfdt_failed;
	return kfdt_ok;
}

bool kfdt_set_kaslr_seed(void *tree, const uint8_t seed[8])
{
	int chosen = fdt_subnode_offset(tree, 0, "chosen");
	return fdt_setprop(tree, chosen, "kaslr-seed", seed, 8) == 0;
}

void kfdt_pack(void *tree) { fdt_pack(tree); }

bool kfdt_write_mmap(void *tree, uint64_t map, uint32_t map_bytes, uint32_t desc_size,
                     uint32_t desc_ver)
{
	int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen < 0)
		return false;
	return inplace_u64(tree, chosen, "linux,uefi-mmap-start", map) == 0 &&
	       inplace_u32(tree, chosen, "linux,uefi-mmap-size", map_bytes) == 0 &&
	       inplace_u32(tree, chosen, "linux,uefi-mmap-desc-size", desc_size) == 0 &&
	       inplace_u32(tree, chosen, "linux,uefi-mmap-desc-ver", desc_ver) == 0;
}
