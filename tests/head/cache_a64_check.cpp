// The cache-maintenance family under qemu-user, through a harness that
// checks what the head code relies on when it calls them: only x0-x4 change,
// the stack and the memory below it stay untouched, the range routines leave
// the data they clean as it was, and the instruction-cache routines return 0.
// Only operations a Linux program may issue are run (clean, clean and
// invalidate, instruction invalidate; never a plain data invalidate).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "head/cache.h"

extern "C" uint64_t call_checked(const void *fn, uint64_t a0, uint64_t a1, uint64_t a2,
                                 uint64_t *result);

namespace {

int failures;

alignas(4096) uint8_t buffer[3 * 4096];

struct call_case {
	const char *what;
	const void *fn;
	uint64_t off;  // into buffer
	uint64_t len;  // size, or end - start for the (start, end) routines
	bool end_form; // arguments are (start, end)
	uint64_t direction;
	bool returns_zero;
};

} // namespace

int main()
{
	for (size_t i = 0; i < sizeof buffer; ++i)
		buffer[i] = uint8_t(i * 7 + 3);
	uint8_t before[sizeof buffer];
	memcpy(before, buffer, sizeof buffer);

	const void *clean_inval = reinterpret_cast<const void *>(&dcache_clean_inval_range);
	const void *clean_inval_area = reinterpret_cast<const void *>(&dcache_clean_inval_area);
	const void *clean = reinterpret_cast<const void *>(&dcache_clean_range);
	const void *clean_pou = reinterpret_cast<const void *>(&dcache_clean_pou_range);
	const void *clean_pop = reinterpret_cast<const void *>(&dcache_clean_pop_range);
	const void *isync = reinterpret_cast<const void *>(&icache_sync_range);
	const void *iinval = reinterpret_cast<const void *>(&icache_inval_range);
	const void *map_dir = reinterpret_cast<const void *>(&dcache_map_dir_range);
	const void *inval_dir = reinterpret_cast<const void *>(&dcache_inval_dir_range);

	// Sizes of 0 (the first line is always done), inside one line, across
	// line and page boundaries from an odd start.
	const call_case cases[] = {
	    {"clean_inval_range, 0 bytes", clean_inval, 100, 0, false, 0, false},
	    {"clean_inval_range, across pages", clean_inval, 4000, 5000, false, 0, false},
	    {"clean_inval_area, 3 pages", clean_inval_area, 0, sizeof buffer, false, 0, false},
	    {"clean_range, 1 byte", clean, 63, 1, false, 0, false},
	    {"clean_range, across lines", clean, 1, 200, false, 0, false},
	    {"clean_pou_range, 0 bytes", clean_pou, 8, 0, false, 0, false},
	    {"clean_pou_range, across pages", clean_pou, 4095, 4098, false, 0, false},
	    {"clean_pop_range, across lines", clean_pop, 17, 300, false, 0, false},
	    {"icache_sync_range, one line", isync, 64, 64, true, 0, true},
	    {"icache_sync_range, across pages", isync, 3, 8000, true, 0, true},
	    {"icache_inval_range, across lines", iinval, 5, 500, true, 0, true},
	    {"map_dir_range, direction 0 (clean)", map_dir, 10, 1000, false, 0, false},
	    {"map_dir_range, direction 1 (clean)", map_dir, 10, 1000, false, 1, false},
	    {"inval_dir_range, direction 1 (nothing)", inval_dir, 10, 1000, false, 1, false},
	};
	for (const call_case &c : cases) {
		const uint64_t start = reinterpret_cast<uint64_t>(buffer) + c.off;
		const uint64_t second = c.end_form ? start + c.len : c.len;
		uint64_t result = 0;
		const uint64_t changed = call_checked(c.fn, start, second, c.direction, &result);
		if (changed != 0) {
			++failures;
			if (changed == 32)
				printf("FAIL %s: memory below the stack pointer written\n", c.what);
			else
				printf("FAIL %s: x%" PRIu64 " changed\n", c.what, changed);
		}
		if (c.returns_zero && result != 0) {
			++failures;
			printf("FAIL %s: returned 0x%" PRIx64 ", not 0\n", c.what, result);
		}
		if (memcmp(before, buffer, sizeof buffer) != 0) {
			++failures;
			printf("FAIL %s: the data changed\n", c.what);
			memcpy(buffer, before, sizeof buffer);
		}
	}
	if (failures == 0)
		printf("cache routines: %zu calls as the head expects\n", sizeof cases / sizeof cases[0]);
	return failures == 0 ? 0 : 1;
}
