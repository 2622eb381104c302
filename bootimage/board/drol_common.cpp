// Register-operation lists: parse from the device tree, map, execute, unmap.
//
// A list either comes whole from an intact tree or is refused whole: a
// shortened list would run as a success with an operation missing (the
// enabling write of a watchdog, or a feed's kick). So only libfdt's "not
// found" means an absent property; every other libfdt error refuses the list,
// and so does the tree ending inside the list node, which an intact tree
// never does (the walk stops at the list node's own end). A "reg" shorter
// than its address cells, or a "#address-cells", "set", "clear", "xor" or
// "delay" shorter than one cell, is refused as well: read as absent it would
// give another ancestor's cell count or a mask of 0. Every property is read
// only within the length libfdt reports for it. An "op" whose value holds no
// NUL gives a read-modify-write like any other unknown value.
#include "board/drol_common.h"

#include "board/reg_io.h"
#include "lib/bytes.h"

#include <libfdt.h>

// memcmp comes with libfdt's environment header (the C library's
// declarations); the image's own copy in bootimage/lib answers the call.

namespace {

enum prop_result { prop_found, prop_absent, prop_damaged };

// Looks a property up: found (*len its length), absent, or damaged (libfdt
// failed for another reason than "not found": the tree is broken there).
prop_result find_prop(const void *fdt, int node, const char *name, const uint8_t **value, int *len)
{
	*len = 0;
	const void *v = fdt_getprop(fdt, node, name, len);
	if (v == nullptr)
		return *len == -FDT_ERR_NOTFOUND ? prop_absent : prop_damaged;
	*value = static_cast<const uint8_t *>(v);
	return prop_found;
}

// True when the value is exactly the NUL-terminated string `word`
// (wsize bytes with its NUL) at its start, without reading past len.
bool op_is(const uint8_t *v, int len, const char *word, size_t wsize)
{
	return size_t(len) >= wsize && memcmp(v, word, wsize) == 0;
}

// Kind from "op": 1, 2 or 3; -22 on a damaged tree.
int op_kind(const void *fdt, int node)
{
	const uint8_t *s = nullptr;
	int len = 0;
	prop_result r = find_prop(fdt, node, "op", &s, &len);
	if (r == prop_damaged)
		return DROL_EINVAL;
	if (r == prop_absent)
		return 3;
	if (op_is(s, len, "readonly", sizeof "readonly"))
		return 1;
	if (op_is(s, len, "writeonly", sizeof "writeonly"))
		return 2;
	return 3;
}

// "#address-cells" of the nearest ancestor of `node` that has it: 1..8, or
// -22 when none has it, the value is out of range or shorter than a cell, or
// the tree is damaged on the way.
int list_address_cells(const void *fdt, int node)
{
	for (;;) {
		// Negative for the root (none had it) and on a damaged tree alike.
		node = fdt_parent_offset(fdt, node);
		if (node < 0)
			return DROL_EINVAL;
		const uint8_t *v = nullptr;
		int len = 0;
		prop_result r = find_prop(fdt, node, "#address-cells", &v, &len);
		if (r == prop_damaged)
			return DROL_EINVAL;
		if (r == prop_absent)
			continue;
		if (len < 4)
			return DROL_EINVAL;
		uint32_t cells = load_be32(v);
		if (cells < 1 || cells > 8)
			return DROL_EINVAL;
		return int(cells);
	}
}

} // namespace

int dt_read_u32(uint32_t *out, const void *fdt, const char *name, int node)
{
	*out = 0;
	const uint8_t *v = nullptr;
	int len = 0;
	prop_result r = find_prop(fdt, node, name, &v, &len);
	if (r == prop_absent)
		return 0;
	if (r == prop_damaged || len < 4)
		return DROL_EINVAL;
	*out = load_be32(v);
	return 0;
}

int drol_parse(drol_op *ops, int32_t max, const char *compatible, const void *fdt)
{
	if (ops == nullptr || compatible == nullptr || fdt == nullptr)
		return DROL_EINVAL;
	int node = fdt_node_offset_by_compatible(fdt, -1, compatible);
	if (node < 0)
		return DROL_ENODEV;

	int depth = 0;
	int32_t count = 0;
	int cells = 0; // looked up at the first operation node only
	for (;;) {
		node = fdt_next_node(fdt, node, &depth);
		// The tree ended (not found) or broke before the list node closed.
		if (node < 0)
			return DROL_EINVAL;
		if (depth <= 0)
			return count;
		if (cells == 0) {
			cells = list_address_cells(fdt, node);
			if (cells < 0)
				return cells;
		}
		// A table without room for even one entry is never written to.
		if (count >= max)
			return DROL_ENOMEM;

		const uint8_t *reg = nullptr;
		int reg_len = 0;
		prop_result r = find_prop(fdt, node, "reg", &reg, &reg_len);
		if (r == prop_damaged)
			return DROL_EINVAL;
		if (r == prop_absent || reg_len < (cells == 2 ? 8 : 4))
			return DROL_ENODEV;
		int kind = op_kind(fdt, node);
		if (kind < 0)
			return kind;
		drol_op &op = ops[count];
		op.addr = cells == 2 ? (uint64_t(load_be32(reg)) << 32) | load_be32(reg + 4)
		                     : load_be32(reg);
		op.kind = uint32_t(kind);
		if (dt_read_u32(&op.set, fdt, "set", node) != 0 ||
		    dt_read_u32(&op.clear, fdt, "clear", node) != 0 ||
		    dt_read_u32(&op.xor_, fdt, "xor", node) != 0 ||
		    dt_read_u32(&op.delay, fdt, "delay", node) != 0)
			return DROL_EINVAL;

		++count;
		if (count >= max)
			return DROL_ENOMEM;
	}
}

int drol_parse_none(drol_op *, int32_t, const char *, const void *) { return 0; }

int drol_map_op(drol_op *ops, int32_t n, drol_map_fn map, drol_unmap_fn unmap)
{
	if (ops == nullptr)
		return DROL_EINVAL;
	if (map == nullptr) {
		for (int32_t i = 0; i < n; ++i)
			ops[i].mapped = ops[i].addr;
		return 0;
	}
	if (unmap == nullptr)
		return DROL_EINVAL;
	for (int32_t i = 0; i < n; ++i) {
		drol_op &op = ops[i];
		op.shared = 0;
		for (int32_t j = i - 1; j >= 0; --j) {
			if ((ops[j].addr >> 12) == (op.addr >> 12)) {
				op.shared = 1;
				op.mapped = ops[j].mapped + (op.addr - ops[j].addr);
				break;
			}
		}
		if (op.shared)
			continue;
		void *m = map(op.addr);
		if (m == nullptr) {
			drol_unmap_op(ops, i, unmap);
			return DROL_ENOMEM;
		}
		op.mapped = uint64_t(uintptr_t(m));
	}
	return 0;
}

void drol_unmap_op(drol_op *ops, int32_t n, drol_unmap_fn unmap)
{
	if (ops == nullptr || unmap == nullptr)
		return;
	for (int32_t i = 0; i < n; ++i)
		if (ops[i].shared == 0)
			unmap(reinterpret_cast<void *>(uintptr_t(ops[i].mapped)));
}

int32_t drol_delay_iterations(uint32_t delay)
{
	const int32_t product = int32_t(delay * 1000u);
	return product > 0 ? product : 0;
}

void drol_exec_op(drol_op *ops, int32_t n)
{
	if (ops == nullptr)
		return;
	for (int32_t i = 0; i < n; ++i) {
		const drol_op &op = ops[i];
		// The wait before the access: spun on the board, counted off it.
		drol_reg_wait(drol_delay_iterations(op.delay));

		uint32_t v = 0;
		if (op.kind & 1u)
			v = drol_reg_read(op.mapped);
		if (op.kind & 2u)
			drol_reg_write(op.mapped, ((v & ~op.clear) | op.set) ^ op.xor_);
	}
}
