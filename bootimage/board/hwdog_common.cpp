// Hardware watchdog: the init list starts it, the feed list is kept mapped
// in the table and run on every feed.
#include "board/hwdog_common.h"

#include "xz/watchdog_hook.h" // the hook the decoder calls, defined here

drol_op hwdog_ops[HWDOG_TABLE_SIZE];
int32_t hwdog_op_count;
int32_t hwdog_feed_calls;

int hwdog_node_init(const char *compatible, const void *fdt, bool use_dt, drol_map_fn map,
                    drol_unmap_fn unmap)
{
	drol_parse_fn parse = use_dt ? drol_parse : drol_parse_none;
	int n = parse(hwdog_ops, HWDOG_TABLE_SIZE, compatible, fdt);
	// A list that cannot be parsed is no list: nothing mapped or run.
	if (n < 0)
		return 0;
	// Every register must lie below 4 GiB, and on a 4-byte boundary: an
	// unaligned 32-bit access to device memory is an alignment fault, which
	// would stop the boot. Checked before anything is mapped.
	for (int i = 0; i < n; ++i)
		if (hwdog_ops[i].addr > 0xFFFFFFFFull || (hwdog_ops[i].addr & 3u) != 0)
			return HWDOG_EIO;
	int r = drol_map_op(hwdog_ops, n, map, unmap);
	if (r != 0)
		return r;
	drol_exec_op(hwdog_ops, n);
	return n;
}

void hwdog_start(const void *fdt, bool use_dt, drol_map_fn map, drol_unmap_fn unmap)
{
	hwdog_op_count = hwdog_node_init("quill-hwdog-init", fdt, use_dt, map, unmap);
	if (hwdog_op_count < 0)
		return;
	drol_unmap_op(hwdog_ops, hwdog_op_count, unmap);
	hwdog_op_count = hwdog_node_init("quill-hwdog-feed", fdt, use_dt, map, unmap);
}

void hwdog_feed() { drol_exec_op(hwdog_ops, hwdog_op_count); }

void hwdog_feed_every(int32_t n)
{
	if (n == 0)
		return;
	// Wraps instead of overflowing; every count is divisible by -1, which
	// also keeps the division away from INT32_MIN / -1.
	hwdog_feed_calls = int32_t(uint32_t(hwdog_feed_calls) + 1u);
	if (n == -1 || hwdog_feed_calls % n == 0)
		hwdog_feed();
}
