// Data- and instruction-cache maintenance by address range (head code,
// callable from compiled code: arguments in x0-x2, no stack, x0-x4 used).
#pragma once
#include <stdint.h>

extern "C" {
// Clean to the point of coherency.
void dcache_clean_range(uint64_t addr, uint64_t size);
// Clean and invalidate to the point of coherency (two names, one routine).
void dcache_clean_inval_range(uint64_t addr, uint64_t size);
void dcache_clean_inval_area(uint64_t addr, uint64_t size);
// Invalidate; partial lines at either end are cleaned and invalidated.
void dcache_inval_range(uint64_t addr, uint64_t size);
// Clean to the point of unification.
void dcache_clean_pou_range(uint64_t addr, uint64_t size);
void dcache_clean_pop_range(uint64_t addr, uint64_t size);
// [start, end): data lines cleaned to unification, instruction lines
// invalidated. Return 0.
int icache_sync_range(uint64_t start, uint64_t end);
int icache_inval_range(uint64_t start, uint64_t end);
// direction 2: invalidate, other: clean.
void dcache_map_dir_range(uint64_t addr, uint64_t size, uint32_t direction);
// direction 1: nothing, other: invalidate.
void dcache_inval_dir_range(uint64_t addr, uint64_t size, uint32_t direction);
}
