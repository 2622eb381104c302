// Fuzz target: register-operation lists and the watchdog over arbitrary
// device trees. The tree is the caller's to bound, so only inputs whose
// header fits the buffer are passed on, as the boot wrapper's firmware-given
// tree would be; everything else about the tree is the fuzzer's.
#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/drol_common.h"
#include "board/hwdog_common.h"

namespace {

// Page-sized window; the entries of a page reach it at their offsets.
alignas(4096) uint8_t window[4096];

void *map(uint64_t phys) { return window + (phys & 0xfff); }

// The lists' own precondition for running them here: aligned registers
// (the watchdog checks this itself).
bool aligned(const drol_op *ops, int n)
{
	for (int i = 0; i < n; ++i)
		if (ops[i].addr & 3u)
			return false;
	return true;
}
void unmap(void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < sizeof(fdt_header))
		return 0;
	// 8-byte aligned copy, as a loaded tree would be.
	std::vector<uint64_t> buf((size + 7) / 8);
	std::memcpy(buf.data(), data, size);
	const void *fdt = buf.data();
	if (fdt_check_header(fdt) != 0 || fdt_totalsize(fdt) > size)
		return 0;

	drol_op ops[16];
	const char *names[] = {"quill-hwdog-init", "quill-hwdog-feed", "t"};
	for (const char *name : names) {
		int n = drol_parse(ops, 16, name, fdt);
		if (n > 16)
			__builtin_trap();
		if (n > 0 && aligned(ops, n) && drol_map_op(ops, n, map, unmap) == 0) {
			drol_exec_op(ops, n);
			drol_unmap_op(ops, n, unmap);
		}
	}
	hwdog_op_count = 0;
	hwdog_start(fdt, true, map, unmap);
	hwdog_feed();
	return 0;
}
